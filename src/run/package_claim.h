#pragma once
// Taking a package for a run: the path's own refusals first, then the
// package's lock, so that no lock file is made where no package may go (an
// empty path box must not leave ".lock" in the working folder). The window
// and the command line take the lock with this before they read the
// package's journal; the run itself takes it the same way when they did not.
#include <memory>
#include <string>

#include "run/package_lock.h"

namespace fenlio::engine {

struct PackageClaim {
  enum class Refusal {
    None,
    BadPath,   // no file name: kBadPackagePathMessage
    Place,     // the folder or the names cannot take the package
    Held,      // another run holds it (see lockError)
    Unusable,  // the lock file cannot be made (see lockError)
  };
  Refusal refusal = Refusal::None;
  std::shared_ptr<PackageLock> lock;  // set when claimed
  PackageLockError lockError;         // Held, Unusable
  std::string message;                // the refusal in the seller's words (Chinese)
  bool claimed() const { return lock != nullptr; }
};

PackageClaim claimPackage(const std::string& packagePath);

}  // namespace fenlio::engine
