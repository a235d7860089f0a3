#pragma once
// Reads a workbook just written back from the disk and checks that each
// worksheet arrived whole. The writer library does not notice a failed write
// to its scratch files (a full disk, a size limit) and would hand over a
// sheet cut short as a success; this catches it.
#include <cstddef>
#include <string>
#include <vector>

namespace fenlio::spreadsheet {

// True when the zip at `path` holds the worksheets xl/worksheets/sheet1.xml
// ... sheetN.xml, N = rowsPerSheet.size(), each with an intact checksum,
// rowsPerSheet[i] rows and its closing tag; else false with the reason in `why`.
bool checkWorkbook(const std::string& path, const std::vector<std::size_t>& rowsPerSheet, std::string& why);

}  // namespace fenlio::spreadsheet
