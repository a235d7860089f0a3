// Any gateway answer, loaded and mapped as a worker does, must give rows that
// read back as one CSV record of the layout's width.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "engine/csv_reader.h"
#include "engine/data_package.h"
#include "engine/item_mapping.h"
#include "engine/response_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the settings, the rest is the answer.
  const std::uint8_t choice = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  fenlio::engine::MappingSettings settings;
  settings.layout = (choice & 1) != 0 ? 4 : 5;
  settings.priceAdjust = (choice & 2) != 0;
  settings.percentage = (choice & 4) != 0 ? "110" : "abc";
  settings.unifiedStock = (choice & 8) != 0;
  settings.stock = "7,\"8\"";
  if ((choice & 16) != 0) settings.replacements[0] = {"\"", "'"};
  if ((choice & 32) != 0) settings.replacements[1] = {"a", "\",\r\n"};
  if ((choice & 64) != 0) settings.replacements[2] = {"&", "|*|"};

  fenlio::engine::ResponseDocument doc;
  doc.load(body);
  (void)doc.text("@1/msg");
  (void)doc.childCount("@1/@1");
  (void)doc.attribute("@1", "a");

  fenlio::RunLog log;
  const fenlio::engine::ItemRecord record = fenlio::engine::mapItem(doc, "1,\"2\"", settings, log, 1, 1, 1);
  const std::string row = fenlio::engine::DataPackage::buildRow(record, settings.layout, "detail.example.test");
  std::vector<fenlio::testing::CsvRecord> rows;
  if (!fenlio::testing::readCsv(row, rows) || rows.size() != 1 ||
      rows[0].size() != (settings.layout == 4 ? 46u : 48u)) {
    std::abort();
  }
  return 0;
}
