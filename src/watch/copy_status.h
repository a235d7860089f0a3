#pragma once
// What the record says about the rows a collect finds: never copied ("新"),
// copied before ("已复制"), or copied before at another listing price
// ("价格变动"); and which of them a collect adds to the list.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/rule_settings.h"
#include "itemlist/itemlist.h"
#include "store/store.h"

namespace fenlio::watch {

enum class CopyStatus { New, Copied, PriceChanged };

struct RowStatus {
  CopyStatus status = CopyStatus::New;
  std::int64_t copiedAt = 0;  // the latest copy, when there was one
};

// "新", "已复制 YYYY-MM-DD" (local date of the latest copy), "价格变动".
std::string statusText(const RowStatus& status);
// The state of a row listed at `price`, given its latest copy.
RowStatus statusOf(const std::string& price, const std::optional<store::CopiedState>& copied);

// The word rules decide what is banned: the digest of them under which an
// item was kept out, empty when there are no words.
std::string bannedRulesDigest(const RuleSettings& rules);

// The window's list keeps the items its runs banned in the record, as a shop
// of its own (a watched shop always has an address), so that "含屏蔽词"
// lasts through a collect or a restart until the rules change.
inline constexpr char kListShop[] = "";
// A run of the list kept out `banned` under rules of `digest`.
bool noteListBanned(store::Store& record, const std::vector<std::string>& banned, const std::string& digest,
                    store::Error* error);
// The ids of the list a run banned under rules of `digest`.
std::optional<std::set<std::string>> listBanned(store::Store& record, const std::string& digest, store::Error* error);

// Which found rows go into the list.
enum class Admit {
  All,            // every row, as without a record
  NewOnly,        // ids never copied and not in the list yet
  NewAndChanged,  // those, and ids whose listing price changed since their copy
};

struct TallyCounts {
  int fresh = 0;         // found rows never copied
  int copied = 0;        // found rows copied before at the same price
  int priceChanged = 0;  // found rows copied before at another price
};
// "新宝贝：3  已复制过：10  价格变动：1"
std::string countsLine(const TallyCounts& counts);

// The shop a collect of `address` in input mode `mode` reads, as the record
// names it: scheme, host and "/" for "店铺", the address itself for "列表";
// empty for an item page or an address that names neither.
std::string shopKey(const std::string& mode, const std::string& address);
// Whether two such keys name the same shop or category: scheme and host
// compared without regard to case (as the web does), the rest exactly.
bool sameShopKey(const std::string& a, const std::string& b);

// One collect's look at what it finds. consider() is the collector's row
// filter (any thread). Without a record every row is new and admitted.
class CollectTally {
 public:
  CollectTally(store::Store* store, Admit admit, std::set<std::string> idsInList);

  bool consider(const ItemRow& row);

  TallyCounts counts() const;
  // The state of each id found, for the list's "状态" column.
  std::map<std::string, RowStatus> statuses() const;
  // Rows admitted into the list.
  int admitted() const;
  // The first failure of a lookup (rows were then taken as new).
  std::optional<store::Error> lookupError() const;

  // Records what was found as seen in `shop` at `now`.
  bool recordSeen(const std::string& shop, std::int64_t now, store::Error* error) const;

 private:
  store::Store* store_;
  const Admit admit_;
  mutable std::mutex mutex_;
  std::set<std::string> inList_;
  std::map<std::string, RowStatus> statuses_;
  std::map<std::string, store::SeenItem> seen_;
  TallyCounts counts_;
  int admitted_ = 0;
  std::optional<store::Error> lookupError_;
};

}  // namespace fenlio::watch
