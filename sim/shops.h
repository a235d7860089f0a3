#pragma once
// The simulated shops and item pages (GBK HTML, with the page furniture a
// real shop page carries).
//
// Item pages, host labels "item" (marketplace) and "detail" (mall):
//   /item.htm?id=ID[&form=1|2|3][&title=1|2|empty]
//     form: where the id stands (1 itemId:"ID",  2 itemId:'ID',  3 a hidden
//     input item_id); default 1 on "item", 2 on "detail".
//     title: 1 "<title>", 2 "<title >", empty an empty title; default 1 on
//     "item", 2 on "detail". Ids outside the shop catalogue give a 404 page.
//
// Shops, host labels "shop<L>[-t<T>][-n<N>][-g<P>]":
//   L  the listing layout: 1 "普通", 2 "旺铺", 3 "店铺街", 4 "新天猫";
//   T  listing pages (default: shop1 2, shop2 7, shop3 1, shop4 2);
//   N  items per page (default 10); ids cycle through the catalogue, so the
//      default shop1 lists each of its 20 items once;
//   P  a page served without its item grid (no "到第" after "排序").
//   "shophostile": one listing page whose grid holds thousands of links that
//   never close.
//   "shopgrow": one "普通" listing page that starts with the first 10
//   catalogue items and changes on request: /sim/grow?by=N lists N more,
//   /sim/price?id=ID&price=P lists an item at another price, /sim/delist?id=ID
//   takes one off, /sim/reset starts over (each answers "listed N").
//   "shopbig", "shopbig-n<N>", "shopbig-n<N>-f<F>": 2050 (or N, from the F-th
//   on) distinct items, 40 to a page
//   (see big_shop.h).
// Paths on a shop: / and /index.htm (home), /search.htm (listing; pageNum,
// and a category by scid, catId or categoryp), /category-K.htm (listing of
// category K). Pages past the total, or the page P above, have no grid.
#include <string>

#include "sim/simulator.h"

namespace fenlio::sim {

// The listing page of a shop host label as served (GBK bytes, "{{SIM}}"
// expanded); `category` empty for the whole shop. Empty for an unknown label.
std::string shopListingPage(const Simulator& sim, const std::string& hostLabel, const std::string& category, int page);

}  // namespace fenlio::sim
