#pragma once
// Keeps the item list in a file so that the rows survive an exit, a crash or
// a power cut. Every change of the rows marks the list dirty; a background
// thread writes it at most once per `delay` (bursts such as a crawl adding
// hundreds of rows become one write), always through a temporary file and a
// rename, in the item list file format.
//
// Start-up:   ListAutosave autosave(list, ListAutosave::defaultPath(), &log);
//             autosave.restore();   // before anything adds rows
// Exit:       autosave.flush();     // or just let the object go
//
// The listener it installs reads the changed rows while the list notifies,
// i.e. on the thread that runs the list's operations; it never calls into
// the list from its own thread, so stopping it cannot wait on the window
// thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runlog.h"
#include "itemlist/itemlist.h"

namespace fenlio {

class ListAutosave {
 public:
  static constexpr std::chrono::milliseconds kDefaultDelay{200};

  // paths::dataDir() + "/itemlist.autosave.txt".
  static std::string defaultPath();

  // Starts watching `list` (which must outlive this object); build it before
  // other threads change the list. `log` may be null.
  ListAutosave(ItemList& list, std::string path, RunLog* log = nullptr,
               std::chrono::milliseconds delay = kDefaultDelay);
  // Stops watching and writes what is still pending.
  ~ListAutosave();
  ListAutosave(const ListAutosave&) = delete;
  ListAutosave& operator=(const ListAutosave&) = delete;

  // Replaces the list's rows by the saved ones and logs
  // "  已恢复上次的宝贝列表：N 个宝贝". Returns the number of rows, or nothing
  // when there is no saved file (nothing logged) or it cannot be read (logged;
  // the file is left alone until the list changes). Also removes the
  // temporary files that killed processes left in the saved file's folder
  // (files::removeStaleTemporaries).
  std::optional<std::size_t> restore();

  // Writes pending changes now, on the calling thread. True when the file
  // holds the latest rows afterwards.
  bool flush();

  const std::string& path() const { return path_; }
  // Successful writes so far (for tests and diagnostics).
  std::uint64_t writes() const;

 private:
  void onEvent(const ItemListEvent& event);
  void loop();
  bool writeIfNewer();

  ItemList& list_;
  const std::string path_;
  RunLog* const log_;
  const std::chrono::milliseconds delay_;
  int listenerId_ = 0;

  // The rows as the list holds them, kept up to date from its events.
  mutable std::mutex mirrorMutex_;
  std::vector<ItemRow> mirror_;
  std::uint64_t changeSeq_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;

  // Serialises writers and keeps the file from going back to older rows.
  mutable std::mutex writeMutex_;
  std::uint64_t writtenSeq_ = 0;
  std::uint64_t writes_ = 0;
  bool failing_ = false;

  std::thread worker_;
};

}  // namespace fenlio
