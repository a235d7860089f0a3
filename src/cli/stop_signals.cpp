#include "cli/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>

namespace fenlio::cli {

namespace {
// Lock-free, so safe in a handler on any thread.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void onStopSignal(int signal) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)]{};
}  // namespace

// The handler only takes note, so a file write under way always finishes.
StopSignals::StopSignals() {
  stopSignal.store(0);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

int StopSignals::received() { return stopSignal.load(); }

std::string signalName(int signal) { return strsignal(signal); }

int signalStatus(int signal) { return 128 + signal; }

}  // namespace fenlio::cli
