// The runner's allowance: one for its credentials, kept across its runs, so
// that a ban met in one run still holds the next; and the gateway's slots,
// when its runs share them with other runners'.
#include "run/batch_run.h"

namespace fenlio::engine {

void BatchRunner::setAllowanceBook(std::shared_ptr<web::AllowanceBook> book) {
  std::lock_guard lock(mutex_);
  book_ = std::move(book);
  allowance_.reset();
}

void BatchRunner::setGatewaySlots(std::shared_ptr<GatewaySlots> slots) {
  std::lock_guard lock(mutex_);
  gatewaySlots_ = std::move(slots);
}

void BatchRunner::setAllowanceMinute(std::chrono::milliseconds minute) {
  std::lock_guard lock(mutex_);
  minute_ = minute;
  allowance_.reset();
}

void BatchRunner::setAllowanceWaitHandler(AllowanceWaitHandler handler) {
  std::lock_guard lock(mutex_);
  allowanceWait_ = std::move(handler);
}

std::shared_ptr<web::Allowance> BatchRunner::allowance() {
  std::lock_guard lock(mutex_);
  return allowanceLocked();
}

void BatchRunner::setAllowance(std::shared_ptr<web::Allowance> allowance) {
  std::lock_guard lock(mutex_);
  allowance_ = std::move(allowance);
}

std::shared_ptr<web::Allowance> BatchRunner::allowanceLocked() {
  if (!allowance_) {
    std::vector<std::string> keys;
    for (const web::CredentialPair& pair : credentials_) keys.push_back(pair.appKey);
    web::Allowance::Options options;
    options.limits = deployment_.allowance;
    options.minute = minute_;
    options.book = book_;
    allowance_ = std::make_shared<web::Allowance>(std::move(keys), std::move(options));
  }
  return allowance_;
}

}  // namespace fenlio::engine
