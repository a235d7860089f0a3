#pragma once
// One run per package at a time, across processes: a run holds
// "<package>.lock" beside the package for its whole life, taken before it
// reads the package's journal. The system lets go of it when the holder's
// process ends however it ends, so a file of ours left by a dead process
// never blocks a run; anything else found at that name (another program's
// file, a pipe, a link, a folder) is left alone and refuses the run. The file says
// which process holds it, for the refusal.
#include <memory>
#include <string>

#include "platform/files.h"

namespace fenlio::engine {

// "<package path>.lock"
std::string packageLockPathFor(const std::string& packagePath);

struct PackageLockError {
  enum class Code {
    None,
    Held,      // another run holds it (see holderPid, holderProgram), or
               // something not ours is at the lock's name (holderPid 0)
    Unusable,  // the lock file cannot be made or locked (see message)
  };
  Code code = Code::None;
  std::string message;  // Unusable: why, without the path
  int systemError = 0;  // Unusable: the errno behind it, 0 when none
  long holderPid = 0;   // Held: 0 when the holder had not yet said
  std::string holderProgram;
};

class PackageLock {
 public:
  // The lock on the package's lock file, or nothing with why in `error`.
  // Never waits for the holder to end: a held lock refuses at once (after at
  // most a moment for a holder that has not written its line yet).
  static std::unique_ptr<PackageLock> acquire(const std::string& packagePath, PackageLockError* error = nullptr);
  // Removes the lock file (only the one it made or took over) and lets the lock go.
  ~PackageLock();
  PackageLock(const PackageLock&) = delete;
  PackageLock& operator=(const PackageLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  PackageLock(std::string path, std::unique_ptr<platform::LockFile> held);
  const std::string path_;
  const std::unique_ptr<platform::LockFile> held_;
};

// The refusal in the window's and the log's words, naming the package and
// the other process, or the package's folder that cannot take the lock file
// (what the seller can act on), in Chinese.
std::string packageLockText(const std::string& packagePath, const PackageLockError& error);

}  // namespace fenlio::engine
