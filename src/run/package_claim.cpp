/*
 * Turns a package path into either a held lock or a refusal with its kind and its words, stopping
 * at the first test that fails.
 */
#include "run/package_claim.h"

#include "run/batch_run.h"
#include "run/package_place.h"

namespace fenlio::engine {

PackageClaim claimPackage(const std::string& packagePath) {
  PackageClaim claim;
  const auto place = packagePlace(packagePath);
  if (!place) {
    claim.refusal = PackageClaim::Refusal::BadPath;
    claim.message = kBadPackagePathMessage;
    return claim;
  }
  if (auto problem = packageTargetProblem(packagePath, *place)) {
    claim.refusal = PackageClaim::Refusal::Place;
    claim.message = std::move(*problem);
    return claim;
  }
  claim.lock = PackageLock::acquire(packagePath, &claim.lockError);
  if (!claim.lock) {
    // Every lock failure but another holder's counts as Unusable; lockError stays in the claim, so
    // the caller can see the details.
    claim.refusal = claim.lockError.code == PackageLockError::Code::Held ? PackageClaim::Refusal::Held
                                                                         : PackageClaim::Refusal::Unusable;
    claim.message = packageLockText(packagePath, claim.lockError);
  }
  return claim;
}

}  // namespace fenlio::engine
