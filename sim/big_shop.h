#pragma once
// The big shop: "shopbig" lists 2050 distinct items, "shopbig-n<N>" N of them
// (at most kBigShopMaxItems), 40 to a "普通" listing page, with the ids
// kBigShopFirstId, kBigShopFirstId + 1, ...; "shopbig-n<N>-f<F>" lists the N
// from the F-th on (F from 1), so that several big shops can list items
// none of the others lists. The gateway answers each of them
// from one template (one main picture, no description pictures), so that a
// watch run meets more new items than one package takes.
#include <optional>
#include <string>

#include "sim/simulator.h"

namespace fenlio::sim {

constexpr long kBigShopFirstId = 3000001;
constexpr int kBigShopItems = 2050;
constexpr int kBigShopMaxItems = 99999;
constexpr int kBigShopPerPage = 40;

// The ids a big shop's host label lists: the first and how many; nothing
// when it is not the big shop's.
struct BigShopIds {
  long first = kBigShopFirstId;
  int count = kBigShopItems;
};
std::optional<BigShopIds> bigShopIds(const std::string& hostLabel);
// The name and listing price of the item with this id (UTF-8).
std::string bigShopItemName(long id);
std::string bigShopItemPrice(long id);
// The gateway's answer for a big-shop id; empty for any other id.
std::string bigShopAnswer(const Simulator& sim, const std::string& itemId);

}  // namespace fenlio::sim
