#pragma once
// One row of a package CSV file read back into its fields.
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::engine {

// Splits one CSV row that ends with CR LF; quoted fields take "" for one
// mark. False when the bytes are not exactly one such row.
bool splitCsvRow(std::string_view row, std::vector<std::string>& fields);

// The title and price a package row holds (its first and eighth column in
// both layouts), as UTF-8; empty when the row is not one CSV row or does not
// begin with well-formed columns. Only the leading columns are read, so a
// row of tens of megabytes is not copied for them.
struct WrittenFields {
  std::string title;
  std::string price;
};
WrittenFields writtenFields(std::string_view gbkRow);

}  // namespace fenlio::engine
