#pragma once
// What the rules make of the rows of an item list, without a request: the
// listed price and name against what a run would write for them.
#include <string>
#include <vector>

#include "base/settings.h"
#include "itemlist/itemlist.h"
#include "rules/rules.h"

namespace fenlio::rules {

struct PreviewRow {
  std::string id;
  std::string price;     // as listed
  std::string newPrice;  // as a run writes it
  std::string name;      // as listed
  std::string newName;   // after the replacement pairs and the word rules
  std::string banned;    // the banned word the name holds, or empty
  std::string kept;      // why the listed price was kept, or empty
  // No listed price (an item added from its own page): the run prices the
  // gateway's answer, which the preview does not know, so `newPrice` is empty.
  bool priceUnknown = false;
};

// With the page's percentage and replacement pairs as well, so the preview
// shows what the run writes, not the rules alone.
std::vector<PreviewRow> previewRows(const std::vector<ItemRow>& rows, const SettingsPage& page, const Rules& rules);

// The three pairs of the page, then the word rules.
std::string replacedWords(std::string text, const SettingsPage& page, const Rules& rules);

}  // namespace fenlio::rules
