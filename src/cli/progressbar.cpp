/*
 * Draws a one-line progress bar on standard error and keeps it apart from log lines printed
 * meanwhile. Each public change takes the mutex and then draws or clears through the Locked
 * helpers, which rely on the caller holding it.
 */
#include "cli/progressbar.h"

#include <cstdio>

#include "platform/process.h"

namespace fenlio::cli {

ProgressBar::ProgressBar(std::string label, long total)
    : label_(std::move(label)), total_(total), enabled_(enabledFor(2)) {}

ProgressBar::~ProgressBar() { finish(); }

// When standard error is not a terminal nothing is drawn, but printLine still writes its lines.
bool ProgressBar::enabledFor(int fd) { return platform::isTerminal(fd); }

void ProgressBar::setTotal(long total) {
  std::lock_guard lock(mutex_);
  total_ = total;
  drawLocked();
}

void ProgressBar::setDone(long done) {
  std::lock_guard lock(mutex_);
  done_ = done;
  drawLocked();
}

void ProgressBar::printLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  clearLocked();
  platform::writeStandard(2, line.empty() || line.back() != '\n' ? line + "\n" : line);
  drawLocked();
}

// Later updates draw nothing, and a second call, such as the destructor's, has nothing left to
// clear.
void ProgressBar::finish() {
  std::lock_guard lock(mutex_);
  clearLocked();
  enabled_ = false;
}

void ProgressBar::clearLocked() {
  if (!drawn_) return;
  platform::writeStandard(2, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressBar::drawLocked() {
  if (!enabled_) return;
  constexpr int kWidth = 40;
  const long total = total_ > 0 ? total_ : 1;
  const long done = done_ < 0 ? 0 : (done_ > total ? total : done_);
  // The count is held between 0 and the total, with a total of at least 1 to divide by: 5 of 20
  // fills 10 of 40 cells. The figures printed after the bar are the unclamped ones.
  const int filled = static_cast<int>(done * kWidth / total);
  std::string bar = "\r\033[K" + label_ + " [";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  bar += "] " + std::to_string(done_) + "/" + std::to_string(total_);
  platform::writeStandard(2, bar);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace fenlio::cli
