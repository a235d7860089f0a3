#pragma once
// One open-platform answer to one ItemRecord: the field cleanups, the codes
// the Taobao Assistant import expects, and the price and stock settings.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/runlog.h"
#include "base/settings.h"
#include "engine/item_record.h"
#include "engine/response_document.h"
#include "rules/rules.h"

namespace fenlio::engine {

// The settings one item is mapped with. Built once per item, so its price
// and all its combinations use the same values; the layout is the run's.
struct MappingSettings {
  bool priceAdjust = false;
  std::string percentage = "100";  // as typed; read as a number
  bool unifiedStock = false;
  std::string stock = "100";  // copied as typed into every combination
  int layout = 5;             // 4 or 5
  // Search text and replacement text of the three pairs, in page order.
  // A pair with an empty search text changes nothing.
  std::array<std::pair<std::string, std::string>, 3> replacements;
  // The price and word rules. When the price rule is on it replaces the
  // percentage; the word edits follow the three pairs.
  rules::Rules rules;
};

// From the page's working copy and the applied layout (4 gives 4, anything
// else 5). Rules that do not parse are left off: a run refuses to start with
// them, and a page never hands them on.
MappingSettings mappingSettings(const SettingsPage& page, int packageLayout);

// Maps the answer loaded into `doc`. `itemIdFromRow` becomes num_iid.
// Appends the four progress messages of the item to `log`. Never fails: a
// missing node reads as empty text, so an error answer gives an empty title.
//
// The description comes out ready for a quoted package field: every
// quotation mark in it stands doubled ("&quot;" gives two, a raw one is
// doubled as well). Every other field holds its plain value.
ItemRecord mapItem(const ResponseDocument& doc, const std::string& itemIdFromRow, const MappingSettings& settings,
                   RunLog& log, int workerIndex, int rowNumber, int total);

// The first banned word in the answer's title or description as the answer
// holds them, before any cleanup or replacement.
std::optional<std::string> bannedWord(const ResponseDocument& doc, const MappingSettings& settings);
// The log line (without its line end) of an item not copied for `word`.
std::string bannedLine(const std::string& word, const std::string& title, const std::string& itemId);

// The single steps, for the callers that need one of them alone.
std::string cleanTitle(std::string_view title);
// Without the replacement pairs; the description's quotation marks doubled.
std::string cleanDescription(std::string_view desc);
// text(number(price) × number(percentage) ÷ 100).
std::string adjustPrice(std::string_view price, std::string_view percentage);

}  // namespace fenlio::engine
