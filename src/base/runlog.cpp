/*
 * Stamps each message with the time, keeps it in memory and passes it to the sinks; one mutex
 * guards both lines and sinks.
 */
#include "base/runlog.h"

#include "base/timetext.h"

namespace fenlio {

void RunLog::append(std::string_view message) {
  // The time text belongs to the moment of the call, not of the display.
  std::string line = logTimeTextNow();
  line.append(message);
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
  if (lines_.size() - firstKept_ > kMaxKeptLines) {
    ++firstKept_;
    // Dropped lines are erased in bulk, not one per append: the vector grows to 200001 lines, then
    // loses 100001.
    if (firstKept_ > kMaxKeptLines) {
      lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(firstKept_));
      firstKept_ = 0;
    }
  }
  // The mutex is not recursive, so a sink must not call back into this log.
  for (auto& [id, sink] : sinks_) sink(line);
}

int RunLog::addSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sinks_.emplace_back(nextSinkId_, std::move(sink));
  return nextSinkId_++;
}

void RunLog::removeSink(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [id](const auto& s) { return s.first == id; });
}

std::vector<std::string> RunLog::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin() + static_cast<std::ptrdiff_t>(firstKept_), lines_.end()};
}

std::string RunLog::text() const {
  std::string out;
  for (const auto& l : lines()) out += l;
  return out;
}

}  // namespace fenlio
