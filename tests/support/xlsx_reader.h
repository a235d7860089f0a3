#pragma once
// Reads a workbook the program wrote back into cells, so tests compare what a
// spreadsheet program would show: the zip container (stored or deflated
// members), the sheets in workbook order, each cell's text and whether its
// number format is the text format "@".
#include <string>
#include <vector>

namespace fenlio::testing {

struct XlsxCell {
  std::string text;
  std::string type;         // the cell's t attribute: "inlineStr", "s", "str", or empty for a number or blank
  int numberFormat = -1;    // numFmtId of the cell's style; 49 is "@"
  bool shrinkToFit = false;
};

struct XlsxSheet {
  std::string name;
  // rows[r][c] is the cell of row r + 1, column c + 1; rows and cells the
  // file does not hold are absent (a row shorter than its neighbours, no row).
  std::vector<std::vector<XlsxCell>> rows;
  std::string xml;  // the sheet's own XML, to look for what must not be there
};

// The members of a zip archive by name and content; false with the reason
// in `error` on an archive this reader cannot take.
bool unzipAll(const std::string& archive, std::vector<std::pair<std::string, std::string>>& members, std::string& error);

// The workbook's sheets; empty with the reason in `error` when it cannot be read.
std::vector<XlsxSheet> readWorkbook(const std::string& path, std::string& error);

}  // namespace fenlio::testing
