// The copied items as a spreadsheet-ready CSV.
#include "watch/history_csv.h"

#include "base/timetext.h"
#include "report/csv_field.h"

namespace fenlio::watch {

using report::csvField;

namespace {

constexpr std::string_view kHeader = "\xEF\xBB\xBF" "ID,标题,采集价格,写入价格,宝贝地址,店铺,数据包,复制时间\r\n";
static_assert(kHeader.size() <= kHistoryHeadBytes);

}  // namespace

bool isHistoryCsv(std::string_view start) { return start.substr(0, kHeader.size()) == kHeader; }

std::string historyCsv(const std::vector<store::CopiedItem>& items) {
  std::string out(kHeader);
  for (const store::CopiedItem& item : items) {
    out += csvField(item.id) + "," + csvField(item.title) + "," + csvField(item.listedPrice) + "," +
           csvField(item.writtenPrice) + "," + csvField(item.address) + "," + csvField(item.shop) + "," +
           csvField(item.packagePath) + "," + localTimeText(item.copiedAt, "%Y-%m-%d %H:%M:%S") + "\r\n";
  }
  return out;
}

}  // namespace fenlio::watch
