#include "rules/preview.h"

#include "base/text.h"

namespace fenlio::rules {

std::string replacedWords(std::string text, const SettingsPage& page, const Rules& rules) {
  for (int i = 0; i < 3; ++i) text = text::replaceAll(text, page.search[i], page.replace[i]);
  return rules.words.apply(std::move(text));
}

std::vector<PreviewRow> previewRows(const std::vector<ItemRow>& rows, const SettingsPage& page, const Rules& rules) {
  std::vector<PreviewRow> out;
  out.reserve(rows.size());
  for (const ItemRow& row : rows) {
    PreviewRow p;
    p.id = row.id;
    p.price = row.price;
    p.name = row.name;
    if (auto word = rules.words.bannedIn(row.name)) {
      p.banned = *word;
    } else if (text::trimBlanks(row.price).empty()) {
      p.priceUnknown = true;
      p.newName = replacedWords(row.name, page, rules);
    } else {
      PriceResult price = writtenPrice(row.price, rules.price, page.priceAdjust, page.price);
      p.newPrice = std::move(price.text);
      p.kept = std::move(price.kept);
      p.newName = replacedWords(row.name, page, rules);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace fenlio::rules
