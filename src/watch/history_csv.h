#pragma once
// The record of copied items as a CSV file that spreadsheet programs open
// as they are: UTF-8 with a byte order mark, CR LF line ends.
#include <string>
#include <vector>

#include "store/store.h"

namespace fenlio::watch {

std::string historyCsv(const std::vector<store::CopiedItem>& items);

}  // namespace fenlio::watch
