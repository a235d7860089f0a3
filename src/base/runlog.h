#pragma once
// The operation log: append-only lines, each the log time text followed by a
// message that carries its own CR LF. Safe to append from any thread.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio {

class RunLog {
 public:
  // Receives each whole line (time text + message, UTF-8) in append order.
  // Called with the log's lock held, so a sink must not block on the window
  // thread; posting the line to it is fine.
  using Sink = std::function<void(const std::string& line)>;

  void append(std::string_view message);
  // Adds a sink; returns an id for removeSink.
  int addSink(Sink sink);
  void removeSink(int id);

  // Lines kept in memory (the newest kMaxKeptLines), for readers that come later.
  std::vector<std::string> lines() const;
  std::string text() const;

  static constexpr std::size_t kMaxKeptLines = 100000;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::size_t firstKept_ = 0;
  std::vector<std::pair<int, Sink>> sinks_;
  int nextSinkId_ = 1;
};

}  // namespace fenlio
