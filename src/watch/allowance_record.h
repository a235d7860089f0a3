#pragma once
// The gateway's allowance kept in the record, for the runs of every program
// that uses it (the window, generate, watch run).
#include <memory>

#include "store/store.h"
#include "web/allowance.h"

namespace fenlio::watch {

class AllowanceRecord : public web::AllowanceBook {
 public:
  // Keeps the record open as long as a run may use it.
  explicit AllowanceRecord(std::shared_ptr<store::Store> store) : kept_(std::move(store)), store_(*kept_) {}
  // A record the caller keeps open past every run of the runner.
  explicit AllowanceRecord(store::Store& store) : store_(store) {}
  std::optional<std::map<std::string, KeyState>> read(std::int64_t day, std::int64_t now,
                                                      std::string* error) override;
  bool addCall(const std::string& appKey, std::int64_t day, std::string* error) override;
  bool ban(const std::string& appKey, std::int64_t until, std::string* error) override;

 private:
  std::shared_ptr<store::Store> kept_;
  store::Store& store_;
};

}  // namespace fenlio::watch
