// fenlio-cli map: one saved gateway answer to the package row it gives, so a
// user can see what an item becomes before a run.
#include <cstdio>

#include "base/filesys.h"
#include "base/settings.h"
#include "base/text.h"
#include "cli/cli.h"
#include "engine/data_package.h"
#include "engine/item_mapping.h"
#include "engine/response_document.h"

namespace fenlio::cli {
namespace {

// Arguments are checked first, then the answer is read, then settings and, for layout 4, the
// deployment. Output comes last, so an earlier refusal leaves an existing --out file as it was.
int runMap(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> layoutArg;
  std::optional<std::string> id;
  std::optional<std::string> out;
  std::optional<std::string> options;
  if (!takeOption(args, "--layout", layoutArg) || !takeOption(args, "--id", id) || !takeOption(args, "--out", out) ||
      !takeOption(args, "--options", options)) {
    return kUsage;
  }
  const bool withHeader = takeFlag(args, "--header");
  // Known options are gone by now, so anything still starting with "--" is unknown. Checking this
  // before the count names a misspelt option as such: "--heder a.xml" is an unknown option, not
  // one file too many.
  for (const auto& a : args) {
    if (text::startsWith(a, "--")) {
      error("map: 不认识的选项：" + a);
      return kUsage;
    }
  }
  if (args.size() != 1) {
    error(args.empty() ? "map: 请给出网关回答文件 ANSWER.xml" : "map: 只能给出一个回答文件，多了：" + args[1]);
    return kUsage;
  }
  if (!id || id->empty()) {
    error("map: 请用 --id 宝贝ID 给出宝贝 ID");
    return kUsage;
  }
  if (layoutArg && *layoutArg != "4" && *layoutArg != "5") {
    error("map: --layout 要是 4 或 5，不是“" + *layoutArg + "”");
    return kUsage;
  }
  const std::string& answerFile = args.front();
  files::Error readError;
  const auto body = files::readAll(answerFile, files::limits::kSavedAnswer, &readError);
  if (!body) {
    error("map: 无法读取 " + answerFile + "：" + readError.message);
    return kUsage;
  }

  Settings settings;
  // main takes the first --options wherever it stands and keeps it in ctx.optionsFile. A second
  // one on the line is found here and wins for this command.
  const std::string optionsFile = options.value_or(ctx.optionsFile);
  if (!ctx.loadSettings(settings, optionsFile)) return kUsage;
  // --layout wins over the settings file. Without it, a layout of 4 in the settings stays 4 and
  // any other value becomes 5.
  const int layout = layoutArg ? (*layoutArg == "4" ? 4 : 5) : (settings.packageLayout() == 4 ? 4 : 5);
  std::string mallHost;
  if (layout == 4) {  // only the link column of layout 4 names the host
    const auto deployment = ctx.deployment();
    if (!deployment) return kUsage;
    mallHost = deployment->mall_item_host;
  }

  engine::ResponseDocument doc;
  doc.load(*body);
  const engine::MappingSettings mapping = engine::mappingSettings(settings.page(), layout);
  // The banned words are tried before the item is mapped, so a banned item ends with kBanned and
  // no output, not even the header.
  if (auto word = engine::bannedWord(doc, mapping)) {
    error("map: " + answerFile + "：" + engine::bannedLine(*word, doc.text("item_get_response/item/title"), *id));
    return kBanned;
  }
  const engine::ItemRecord record = engine::mapItem(doc, *id, mapping, ctx.log, 1, 1, 1);

  // Header and row are joined as UTF-8 and converted once below, so both go through the same GBK
  // conversion.
  std::string utf8 = withHeader ? engine::DataPackage::header(layout) : std::string();
  if (record.title.empty()) {
    error("map: " + answerFile + " 不能生成数据包的行：回答中没有宝贝标题" +
          (doc.text("@1/msg").empty() ? "" : "（" + doc.text("@1/msg") + "）"));
  } else {
    utf8 += engine::DataPackage::buildRow(record, layout, mallHost);
  }
  // Characters that GBK could not take are logged under the item's ID; they do not stop the
  // output.
  std::string lost;
  const std::string bytes = text::utf8ToGbk(utf8, &lost);
  if (!lost.empty()) ctx.log.append(engine::DataPackage::lossLine(*id, lost));

  if (out) {
    std::string writeError;
    if (!files::writeAtomically(*out, bytes, &writeError)) {
      error("map: 无法写入 " + *out + (writeError.empty() ? "" : "：" + writeError));
      return kUsage;
    }
    return kOk;
  }
  // The GBK bytes go out as they are, with the length taken from the string. A short write shows
  // in the returned count, and a failure held back by buffering shows in the flush.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    error("map: 无法写到标准输出");
    return kRuntimeError;
  }
  return kOk;
}

const bool registered = registerCommand({
    "map",
    {},
    "map --layout 4|5 --id 宝贝ID ANSWER.xml [--options 文件] [--header] [--out 文件]",
    "把保存下来的一个网关回答变成数据包中的一行（GBK 编码，和数据包中一样）",
    runMap,
});

}  // namespace
}  // namespace fenlio::cli
