#pragma once
// The gateway calls that may be out at once across runs that go on together
// (a watch run's packages, one shop's beside the next): at most `slots` in
// all, however many runs share them. A call of a run that joined earlier
// goes before one of a later run, so the older package ends first; calls of
// one run go in the order they came.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

namespace fenlio::engine {

class GatewaySlots {
 public:
  explicit GatewaySlots(int slots);

  // A run's place in line, taken when it starts: earlier runs go first.
  std::uint64_t join();
  // Waits for a slot for a call of the run that joined as `place`. False,
  // with nothing taken, once `stopped` is true: it is asked with the slots'
  // lock held, so a stop that then calls wake() is never missed.
  bool take(std::uint64_t place, const std::function<bool()>& stopped);
  // The slot of a call that ended.
  void give();
  // Waiters ask their `stopped` again.
  void wake();

  // A slot taken for one call and given back when it goes.
  class Held {
   public:
    Held() = default;
    explicit Held(GatewaySlots* slots) : slots_(slots) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (slots_ != nullptr) slots_->give();
    }

   private:
    GatewaySlots* slots_ = nullptr;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
  std::uint64_t joined_ = 0;
  std::uint64_t arrived_ = 0;
  // The waiting calls: (place of their run, order of arrival).
  std::set<std::pair<std::uint64_t, std::uint64_t>> waiting_;
};

}  // namespace fenlio::engine
