#pragma once
// A watch run's package begun (private to this folder): its runner and the
// list it reads, a stopped one's kept until its workers left, and what its
// written handler found (set on the run's last worker, read once it is over).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "itemlist/itemlist.h"
#include "run/batch_run.h"
#include "watch/shop_watch.h"

namespace fenlio::watch {

struct ShopWatch::Part {
  std::size_t shop = 0;  // its place in the watch list
  std::string path;
  ItemList list;
  std::vector<ItemRow> listed;  // the list's rows with their own keys
  std::unique_ptr<engine::BatchRunner> runner;
  std::string recordProblem;
};

}  // namespace fenlio::watch
