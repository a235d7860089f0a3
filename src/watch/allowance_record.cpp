/*
 * Passes the allowance calls of web::AllowanceBook on to the store and turns its answers into the
 * book's types. Of a store error only the message is handed on; its code is dropped.
 */
#include "watch/allowance_record.h"

namespace fenlio::watch {

namespace {
// A caller that passes no error string still learns of the failure from the return value.
void say(const store::Error& why, std::string* error) {
  if (error != nullptr) *error = why.message;
}
}  // namespace

std::optional<std::map<std::string, web::AllowanceBook::KeyState>> AllowanceRecord::read(std::int64_t day,
                                                                                         std::int64_t now,
                                                                                         std::string* error) {
  store::Error why;
  const auto found = store_.allowance(day, now, &why);
  // Only a failed read ends here; an empty map is a good answer and is returned as such.
  if (!found) {
    say(why, error);
    return std::nullopt;
  }
  std::map<std::string, KeyState> states;
  for (const auto& [key, state] : *found) states[key] = {state.calls, state.banUntil};
  return states;
}

bool AllowanceRecord::addCall(const std::string& appKey, std::int64_t day, std::string* error) {
  store::Error why;
  if (store_.addAllowanceCall(appKey, day, &why)) return true;
  say(why, error);
  return false;
}

bool AllowanceRecord::ban(const std::string& appKey, std::int64_t until, std::string* error) {
  store::Error why;
  if (store_.banKey(appKey, until, &why)) return true;
  say(why, error);
  return false;
}

}  // namespace fenlio::watch
