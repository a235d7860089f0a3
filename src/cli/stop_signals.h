#pragma once
// Ctrl-C, kill and a closed terminal stop a long command the same way: while
// a StopSignals lives, the first of them is only noted, and the command stops
// at its workers' checkpoints and exits with the shell's figure for it.
#include <string>

namespace fenlio::cli {

class StopSignals {
 public:
  StopSignals();   // takes over the stop signals (Ctrl-C, Ctrl-Break, a closed console on Windows)
  ~StopSignals();  // gives them back
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stopping signal since the guard was made; 0: none. Any thread.
  static int received();
};

// "Ctrl-C", "终止信号", "挂断信号"; the system's name for any other.
std::string signalName(int signal);
// 128 + the signal, as the shell gives a command a signal ended.
int signalStatus(int signal);

}  // namespace fenlio::cli
