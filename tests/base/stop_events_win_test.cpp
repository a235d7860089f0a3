// The console's control events taken as the stop signals, handed to the
// handler as Windows' console thread would hand them: a closed console
// window cannot be sent from another program, nor Ctrl-Break under wine
// (Ctrl-C is sent to a real child in the command tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/console_win.h"
#include "platform/process.h"

namespace fenlio {
namespace {

std::atomic<int> noted{0};
void note(int signal) { noted = signal; }

TEST(ConsoleEvents, EachStopEventIsItsSignalAndOthersAreLeftToWindows) {
  struct Case {
    const char* name;
    DWORD event;
    BOOL taken;
    int signal;  // noted by the handler; 0: none
  };
  const Case cases[] = {
      {"Ctrl-C", CTRL_C_EVENT, TRUE, platform::kInterrupt},
      {"Ctrl-Break", CTRL_BREAK_EVENT, TRUE, platform::kTerminate},
      {"console window closed", CTRL_CLOSE_EVENT, TRUE, platform::kHangup},
      {"log-off", CTRL_LOGOFF_EVENT, FALSE, 0},
      {"shut-down", CTRL_SHUTDOWN_EVENT, FALSE, 0},
  };
  platform::installStopHandler(note);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    noted = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::onConsoleEvent(c.event), c.taken);
    EXPECT_EQ(noted.load(), c.signal);
    if (c.event == CTRL_CLOSE_EVENT) {
      // Windows ends the process as soon as the handler returns.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::kClosingGraceMs - 50));
    }
  }
  EXPECT_EQ(platform::stopSignalName(platform::kTerminate), "Terminated");
  platform::removeStopHandler();
  // Given back: Windows' own handling (the end of the program) again.
  noted = 0;
  EXPECT_EQ(platform::onConsoleEvent(CTRL_C_EVENT), FALSE);
  EXPECT_EQ(noted.load(), 0);
}

}  // namespace
}  // namespace fenlio
