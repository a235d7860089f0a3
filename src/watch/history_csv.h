#pragma once
// The record of copied items as a CSV file that spreadsheet programs open
// as they are: UTF-8 with a byte order mark, CR LF line ends.
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace fenlio::watch {

std::string historyCsv(const std::vector<store::CopiedItem>& items);
// Whether the bytes begin as historyCsv's do: an earlier history, which a
// new one may replace without asking.
bool isHistoryCsv(std::string_view start);
// Enough of a file's start for isHistoryCsv.
inline constexpr std::size_t kHistoryHeadBytes = 128;

}  // namespace fenlio::watch
