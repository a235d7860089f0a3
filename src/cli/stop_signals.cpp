#include "cli/stop_signals.h"

#include <atomic>
#include <csignal>

#include "platform/process.h"

namespace fenlio::cli {

namespace {
// Lock-free, so safe in a handler on any thread.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void onStopSignal(int signal) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal);
}
}  // namespace

// The handler only takes note, so a file write under way always finishes.
StopSignals::StopSignals() {
  stopSignal.store(0);
  platform::installStopHandler(onStopSignal);
}

StopSignals::~StopSignals() { platform::removeStopHandler(); }

int StopSignals::received() { return stopSignal.load(); }

// In the words of the line it goes into; the system's name for the others.
std::string signalName(int signal) {
  if (signal == SIGINT) return "Ctrl-C";
  if (signal == SIGTERM) return "终止信号";
  // A closed terminal, a logout, or on Windows a closed console window.
  if (signal == platform::kHangup) return "挂断信号";
  return "信号（" + platform::stopSignalName(signal) + "）";
}

int signalStatus(int signal) { return 128 + signal; }

}  // namespace fenlio::cli
