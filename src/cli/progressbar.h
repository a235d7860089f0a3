#pragma once
// A progress bar on standard error, drawn only when it is a terminal. Log
// lines printed through it keep the bar at the bottom.
#include <mutex>
#include <string>

namespace fenlio::cli {

class ProgressBar {
 public:
  explicit ProgressBar(std::string label, long total = 0);
  ~ProgressBar();
  void setTotal(long total);
  void setDone(long done);
  // Prints a log line (which ends with its own line break) above the bar.
  void printLine(const std::string& line);
  void finish();  // removes the bar

  static bool enabledFor(int fd);

 private:
  void drawLocked();
  void clearLocked();

  std::mutex mutex_;
  std::string label_;
  long total_;
  long done_ = 0;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace fenlio::cli
