#pragma once
// A journal that outlived its run: the run wrote the package and took the
// copied rows out of the list, and was ended before it removed the journal.
// Such a journal continues nothing; it only stands in the way.
#include <string>
#include <vector>

#include "itemlist/itemlist.h"

namespace fenlio::engine {

// True when the journal beside the package proves at least one row, the
// package file holds every row it proves, byte for byte, and the list holds
// none of them.
bool isFinishedRunJournal(const std::string& packagePath, const std::vector<ItemRow>& listRows);

}  // namespace fenlio::engine
