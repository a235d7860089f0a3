#pragma once
// One row of a package CSV file read back into its fields.
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::engine {

// Splits one CSV row that ends with CR LF; quoted fields take "" for one
// mark. False when the bytes are not exactly one such row.
bool splitCsvRow(std::string_view row, std::vector<std::string>& fields);

}  // namespace fenlio::engine
