// The copied items as a spreadsheet-ready CSV.
#include "watch/history_csv.h"

#include "base/timetext.h"

namespace fenlio::watch {

namespace {
// Titles come from other people's pages: one that starts like a formula is
// kept as text, so a spreadsheet never evaluates it.
std::string field(const std::string& value) {
  std::string v = value;
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v = "'" + v;
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string quoted = "\"";
  for (const char c : v) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

constexpr std::string_view kHeader = "\xEF\xBB\xBF" "ID,标题,采集价格,写入价格,宝贝地址,店铺,数据包,复制时间\r\n";
static_assert(kHeader.size() <= kHistoryHeadBytes);

}  // namespace

bool isHistoryCsv(std::string_view start) { return start.substr(0, kHeader.size()) == kHeader; }

std::string historyCsv(const std::vector<store::CopiedItem>& items) {
  std::string out(kHeader);
  for (const store::CopiedItem& item : items) {
    out += field(item.id) + "," + field(item.title) + "," + field(item.listedPrice) + "," + field(item.writtenPrice) +
           "," + field(item.address) + "," + field(item.shop) + "," + field(item.packagePath) + "," +
           localTimeText(item.copiedAt, "%Y-%m-%d %H:%M:%S") + "\r\n";
  }
  return out;
}

}  // namespace fenlio::watch
