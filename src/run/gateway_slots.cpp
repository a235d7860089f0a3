#include "run/gateway_slots.h"

namespace fenlio::engine {

GatewaySlots::GatewaySlots(int slots) : free_(slots > 0 ? slots : 1) {}

std::uint64_t GatewaySlots::join() {
  std::lock_guard lock(mutex_);
  return ++joined_;
}

bool GatewaySlots::take(std::uint64_t place, const std::function<bool()>& stopped) {
  std::unique_lock lock(mutex_);
  const auto me = waiting_.emplace(place, ++arrived_).first;
  for (;;) {
    if (stopped && stopped()) {
      waiting_.erase(me);
      // The next in line may be free to go now that this one is not.
      changed_.notify_all();
      return false;
    }
    if (free_ > 0 && me == waiting_.begin()) break;
    changed_.wait(lock);
  }
  waiting_.erase(me);
  --free_;
  // A second free slot is the next waiter's.
  if (free_ > 0 && !waiting_.empty()) changed_.notify_all();
  return true;
}

void GatewaySlots::give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

void GatewaySlots::wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

}  // namespace fenlio::engine
