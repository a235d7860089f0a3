// The states of found rows, and the collect's filter over them.
#include "watch/copy_status.h"

#include <algorithm>

#include "base/md5.h"
#include "base/text.h"
#include "base/timetext.h"
#include "collector/address_rules.h"
#include "rules/rules.h"

namespace fenlio::watch {

namespace {
// Listing prices are texts ("35.00", "35"): the same number is the same
// price. A price that is not a number compares as text; no price (an item
// page) never counts as a change.
bool samePrice(const std::string& a, const std::string& b) {
  const std::string x = text::trimBlanks(a);
  const std::string y = text::trimBlanks(b);
  // An empty price on either side settles it before any number is read.
  if (x.empty() || y.empty() || x == y) return true;
  const double nx = text::textToNumber(x);
  const double ny = text::textToNumber(y);
  // "35.00" and "35" both give 35 and match. A result of 0 is taken as no number, so two different
  // texts that cannot be read do not count as equal.
  return nx != 0 && nx == ny;
}
}  // namespace

std::string statusText(const RowStatus& status) {
  switch (status.status) {
    case CopyStatus::New:
      return "新";
    case CopyStatus::Copied:
      return "已复制 " + localTimeText(status.copiedAt, "%Y-%m-%d");
    case CopyStatus::PriceChanged:
      return "价格变动";
  }
  return {};
}

RowStatus statusOf(const std::string& price, const std::optional<store::CopiedState>& copied) {
  if (!copied) return {};
  // The time of the copy goes along in both cases, so a row with a changed price still tells when
  // it was copied.
  return {samePrice(price, copied->listedPrice) ? CopyStatus::Copied : CopyStatus::PriceChanged, copied->copiedAt};
}

std::string bannedRulesDigest(const RuleSettings& rules) {
  const std::string words = rules::parseRules(rules).rules.words.fingerprint();
  return words.empty() ? std::string() : md5HexLower(words);
}

bool noteListBanned(store::Store& record, const std::vector<std::string>& banned, const std::string& digest,
                    store::Error* error) {
  std::vector<store::ItemOutcome> outcomes;
  for (const std::string& id : banned) outcomes.push_back({id, {}, store::ItemOutcome::Kind::Banned});
  return outcomes.empty() || record.noteItemOutcomes(kListShop, outcomes, digest, error);
}

std::optional<std::set<std::string>> listBanned(store::Store& record, const std::string& digest, store::Error* error) {
  const auto troubles = record.itemTroubles(kListShop, error);
  if (!troubles) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& [id, trouble] : *troubles) {
    if (!digest.empty() && trouble.bannedRules == digest) ids.insert(id);
  }
  return ids;
}

std::string countsLine(const TallyCounts& counts) {
  return "新宝贝：" + std::to_string(counts.fresh) + "  已复制过：" + std::to_string(counts.copied) +
         "  价格变动：" + std::to_string(counts.priceChanged);
}

// Reduces an address to the text that stands for its shop or list. For a shop everything after the
// host is dropped, so two pages of one shop share a key; a list keeps its whole trimmed address.
// An empty result means the address does not fit the mode, or the mode is unknown.
std::string shopKey(const std::string& mode, const std::string& address) {
  const std::string trimmed = text::trimBlanks(address);
  if (mode == "店铺") {
    const std::string host = collector::shopHostOf(trimmed);
    return host.empty() ? std::string() : collector::schemeOf(trimmed) + host + "/";
  }
  if (mode == "列表") return collector::categoryOf(trimmed).categoryKey.empty() ? std::string() : trimmed;
  return {};
}

namespace {
// Where the host of an address ends: the rest is the shop's own path.
std::size_t hostEnd(const std::string& address) {
  const std::size_t scheme = address.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  return std::min(address.find_first_of("/?#", from), address.size());
}
}  // namespace

bool sameShopKey(const std::string& a, const std::string& b) {
  const std::size_t ea = hostEnd(a);
  const std::size_t eb = hostEnd(b);
  return text::toLowerAscii(std::string_view(a).substr(0, ea)) == text::toLowerAscii(std::string_view(b).substr(0, eb)) &&
         std::string_view(a).substr(ea) == std::string_view(b).substr(eb);
}

CollectTally::CollectTally(store::Store* store, Admit admit, std::set<std::string> idsInList)
    : store_(store), admit_(admit), inList_(std::move(idsInList)) {}

bool CollectTally::consider(const ItemRow& row) {
  std::optional<store::CopiedState> copied;
  if (store_ != nullptr && !row.id.empty()) {
    store::Error error;
    // The lookup runs before mutex_ is taken, so a wait for a locked database does not hold up
    // threads that read the counts.
    const auto found = store_->copiedStates({row.id}, &error);
    std::lock_guard lock(mutex_);
    if (!found) {
      // Only the first error is kept. The row goes on as one without a known copy, so a failed
      // lookup does not stop the collect.
      if (!lookupError_) lookupError_ = error;
    } else if (auto it = found->find(row.id); it != found->end()) {
      copied = it->second;
    }
  }
  const RowStatus status = statusOf(row.price, copied);
  std::lock_guard lock(mutex_);
  switch (status.status) {
    case CopyStatus::New:
      ++counts_.fresh;
      break;
    case CopyStatus::Copied:
      ++counts_.copied;
      break;
    case CopyStatus::PriceChanged:
      ++counts_.priceChanged;
      break;
  }
  if (!row.id.empty()) {
    // Keyed by id, so a row that turns up twice is stored once with its latest values, while
    // counts_ has counted it twice.
    statuses_[row.id] = status;
    seen_[row.id] = {row.id, row.name, row.price};
  }
  bool admit = true;
  if (admit_ != Admit::All) {
    const bool wanted = status.status == CopyStatus::New ||
                        (admit_ == Admit::NewAndChanged && status.status == CopyStatus::PriceChanged);
    // A row without an id cannot be told apart, and a run drops it anyway.
    admit = wanted && !row.id.empty() && inList_.insert(row.id).second;
  }
  if (admit) ++admitted_;
  return admit;
}

TallyCounts CollectTally::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::map<std::string, RowStatus> CollectTally::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

int CollectTally::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

std::optional<store::Error> CollectTally::lookupError() const {
  std::lock_guard lock(mutex_);
  return lookupError_;
}

bool CollectTally::recordSeen(const std::string& shop, std::int64_t now, store::Error* error) const {
  if (store_ == nullptr) return true;
  std::vector<store::SeenItem> items;
  {
    // The items are copied under the lock and written after it is released, so consider() can go
    // on during the database write.
    std::lock_guard lock(mutex_);
    for (const auto& [id, item] : seen_) items.push_back(item);
  }
  return store_->recordSeen(shop, items, now, error);
}

}  // namespace fenlio::watch
