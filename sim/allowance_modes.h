#pragma once
// The gateway's allowance as the platform keeps it: calls per credential per
// minute and per day, and the method's calls per second over all keys. Past
// one, the gateway answers "App Call Limited" with the limit's sub_code and
// how long the ban lasts.
#include <map>
#include <optional>
#include <string>

#include "sim/simulator.h"

namespace fenlio::sim {

struct AllowanceModes {
  int perMinute = 0;  // per credential per "minute"; 0: no limit
  int minuteSeconds = 60;
  int perDay = 0;          // per credential per "day"; 0: no limit
  int daySeconds = 86400;  // a whole day runs from Beijing midnight; a shorter one from the change
  int perSecond = 0;       // the method's calls per second over every key; 0: no limit
  // What sub_msg says of the ban's length: the time to the window's end
  // unless set; `banWithoutSeconds` leaves the number out.
  std::optional<long long> banSeconds;
  bool banWithoutSeconds = false;
};

// Sets the modes (counts start afresh) and reads them.
void setAllowanceModes(Simulator& sim, const AllowanceModes& modes);
AllowanceModes allowanceModes(const Simulator& sim);
// Parses "name=value" settings as the command line and the control path
// give them (per_minute, minute_seconds, per_day, day_seconds, per_second,
// ban_seconds: a number or "none"); false with `error` on a bad one.
bool setAllowanceMode(AllowanceModes& modes, const std::string& name, const std::string& value, std::string& error);
// All of them at once, the others off; nothing changes on a bad one.
bool setAllowanceModes(Simulator& sim, const std::multimap<std::string, std::string>& settings, std::string& error);

// Counts a call of taobao.item.get signed with `appKey`: the limited answer
// when it is past an allowance (not counted then), else empty.
std::string allowanceAnswer(Simulator& sim, const std::string& appKey);
// Limited answers given since the modes were last set.
int limitedAnswers(const Simulator& sim);

// The control path: gw.../sim/allowance?per_minute=N&... sets the modes at
// run time (names left out fall back to their defaults).
void installAllowanceControl(Simulator& sim);

}  // namespace fenlio::sim
