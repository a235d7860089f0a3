// fenlio-cli check-services: shows whether the deployment settings reach the
// credential service and the gateway, with one signed taobao.item.get call.
#include <cstdio>
#include <ctime>

#include "base/text.h"
#include "base/timetext.h"
#include "cli/cli.h"
#include "engine/response_document.h"
#include "web/allowance.h"
#include "web/api_client.h"
#include "web/credentials.h"
#include "web/fetcher.h"

namespace fenlio::cli {
namespace {

// An item of the simulator's catalogue; a real deployment names its own.
constexpr char kDefaultItemId[] = "1000001";

// Per credential, today's calls (the platform's day) and any ban in force,
// as the record of every program on this machine knows them. The record is
// only read here; one that cannot be used is said and the check goes on.
void printAllowance(Context& ctx, const web::CredentialList& credentials, const Deployment& deployment) {
  const auto record = ctx.openStore();
  if (!record) return;
  const std::int64_t now = std::time(nullptr);
  store::Error why;
  const auto states = record->allowance(web::beijingDay(now), now, &why);
  if (!states) {
    error("check-services: " + why.message);
    return;
  }
  const int perDay = deployment.allowance.perDay;
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    const auto it = states->find(credentials[i].appKey);
    const store::KeyAllowance state = it != states->end() ? it->second : store::KeyAllowance{};
    std::string line = "凭据 " + std::to_string(i + 1) + "（" + credentials[i].appKey + "）：今天已调用 " +
                       std::to_string(state.calls) + " 次" +
                       (perDay > 0 ? "，每天最多 " + std::to_string(perDay) + " 次" : "");
    if (state.banUntil != 0) line += "，暂停使用到 " + localTimeText(state.banUntil, "%Y-%m-%d %H:%M:%S");
    print(line + "\n");
  }
}

int runCheckServices(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> id;
  if (!takeOption(args, "--id", id)) return kUsage;
  if (!args.empty()) {
    error("check-services: 多余的参数：" + args.front());
    return kUsage;
  }
  const auto deployment = ctx.deployment();
  if (!deployment) return kUsage;

  const std::string document = deployment->credential_base + "/logo319.xml";
  const web::CredentialLoad load = web::loadCredentials(*deployment);
  const web::CredentialList& credentials = load.pairs;
  // Only the count: a secret is never shown.
  print("凭据：" + std::to_string(credentials.size()) + " 对，取自 " + document + "\n");
  if (credentials.empty()) {
    error("check-services: 没有从 " + document + " 取得凭据（" + deployment->file + " 中的 credential_base）：" +
          web::describe(load));
    return kUsage;
  }

  const web::ApiClient client(deployment->gateway);
  const std::string address = client.BuildItemRequestAddress(id.value_or(kDefaultItemId), credentials.front());
  if (address.empty()) {
    error("check-services: " + document + " 中的第一对凭据是空的（key 或 secret 没有值）");
    return kUsage;
  }
  // The address carries the signature, never the secret itself.
  print("请求地址：" + address + "\n");
  std::fflush(stdout);

  printAllowance(ctx, credentials, *deployment);
  std::fflush(stdout);
  web::FetchError why;
  const std::string body = web::getPage(address, 0, &why);
  if (body.empty()) {
    // Why, in the seller's words; libcurl's own after them.
    const std::string cause = why.failed() ? "：" + web::describeInDetail(why) : std::string();
    error("check-services: 网关 " + deployment->gateway + " 没有回答（" + deployment->file + " 中的 gateway）" + cause);
    return kUsage;
  }
  engine::ResponseDocument answer;
  answer.load(body);
  const std::string msg = answer.text("@1/msg");
  const std::string title = answer.text("item_get_response/item/title");
  if (msg.empty() && !title.empty()) {
    print("宝贝：" + title + "\n");
    return kOk;
  }
  if (!msg.empty()) {
    const std::string subCode = answer.text("@1/sub_code");
    // The gateway's own words in brackets, after its code.
    print("网关返回错误 " + answer.text("@1/code") + "（" + msg + (subCode.empty() ? "" : "，" + subCode) + "）\n");
  } else {
    print("网关的回答中没有宝贝（" + std::to_string(body.size()) + " 字节）\n");
  }
  return kGatewayError;
}

const bool registered = registerCommand({
    "check-services",
    {},
    "check-services [--id 宝贝ID]",
    "读取凭据列表，列出每对凭据今天的调用次数，再签名调用一次 taobao.item.get（退出状态：0 取到宝贝，5 网关返回错误，"
    "2 没有凭据或连不上）",
    runCheckServices,
});

}  // namespace
}  // namespace fenlio::cli
