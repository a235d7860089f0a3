#include <dirent.h>
#include <malloc.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace fenlio::platform {

long processId() { return static_cast<long>(::getpid()); }

std::string programName() { return program_invocation_short_name; }

std::string programFile() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool processGone(long pid) {
  if (pid <= 1 || pid == processId()) return false;
  // EPERM: it exists and belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool processStartedAfter(long pid, std::int64_t unixMillis) {
  if (pid <= 0) return false;
  const std::string statFile = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(statFile.c_str(), "re");
  if (file == nullptr) return false;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  // The command name in parentheses may hold blanks and ')': the fields
  // after it start at the last ')'; the start is the 22nd field, the 20th
  // after the name.
  const char* at = std::strrchr(line, ')');
  if (at == nullptr) return false;
  ++at;
  for (int field = 3; field < 22; ++field) {
    while (*at == ' ') ++at;
    while (*at != ' ' && *at != '\0') ++at;
    if (*at == '\0') return false;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(at, &end, 10);
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (end == at || perSecond <= 0) return false;
  // Counted in ticks since boot: its age against the clock since boot, then
  // back from now on the wall clock.
  timespec sinceBoot{};
  timespec wall{};
  if (::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0) return false;
  const std::int64_t startMs = static_cast<std::int64_t>(ticks / perSecond) * 1000 +
                               static_cast<std::int64_t>(ticks % perSecond) * 1000 / perSecond;
  const std::int64_t bootMs = static_cast<std::int64_t>(sinceBoot.tv_sec) * 1000 + sinceBoot.tv_nsec / 1000000;
  const std::int64_t wallMs = static_cast<std::int64_t>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
  // Ticks, and a wall clock that may have been set since: a second's margin.
  constexpr std::int64_t kMarginMs = 1000;
  return wallMs - (bootMs - startMs) > unixMillis + kMarginMs;
}

std::string computerName() {
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.nodename) : std::string();
}

void endAbruptly() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(137);
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool desktopAvailable() {
  for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && v[0] != '\0') return true;
  }
  return false;
}

std::string userKey() { return std::to_string(::getuid()); }

bool bindToFirstProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      first = cpu;
      break;
    }
  }
  if (first < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // sched_setaffinity binds one thread: walk every thread the process has.
  bool ok = true;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      const long tid = std::strtol(entry->d_name, nullptr, 10);
      if (tid <= 0) continue;
      if (sched_setaffinity(static_cast<pid_t>(tid), sizeof one, &one) != 0) ok = false;
    }
    closedir(dir);
  } else {
    ok = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return ok;
}

void trimHeap() { malloc_trim(0); }

int allowedProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void rawStandardStreams() {}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::time_t utcSeconds(std::tm utc) { return timegm(&utc); }

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

bool writeStandard(int stream, std::string_view utf8) {
  std::FILE* file = stream == 2 ? stderr : stdout;
  return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
}

namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[std::size(kStopSignals)]{};
bool installed = false;
}  // namespace

void installStopHandler(void (*onStop)(int signal)) {
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &action, installed ? nullptr : &previousActions[i]);
  }
  installed = true;
}

void removeStopHandler() {
  if (!installed) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &previousActions[i], nullptr);
  installed = false;
}

std::string stopSignalName(int signal) {
  const char* words = ::strsignal(signal);
  return words != nullptr ? words : std::to_string(signal);
}

namespace {

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (absolute(home)) return home;
  // Started without $HOME (a service manager, a cleared environment): the account's entry.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      absolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

// The XDG base folder `xdgVar` (only when absolute, as the XDG rules say),
// else `fallback` under the home folder; empty when neither is known.
std::string xdgFolder(const char* xdgVar, const char* fallback) {
  const char* xdg = std::getenv(xdgVar);
  if (absolute(xdg)) return join(xdg, "fenlio");
  const std::string home = homeFolder();
  if (home.empty()) return {};
  return join(join(home, fallback), "fenlio");
}

}  // namespace

std::string userSettingsFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string userDataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

// The desktop says where documents go; the core knows no such folder here.
std::string userDocumentsFolder() { return {}; }

std::string systemSettingsFolder() { return "/etc/fenlio"; }

std::string lastResortFolder(const std::string& kind) {
  // Never a lookup of settings: only the writable folders use it.
  return kind == "settings" ? "/tmp/.config/fenlio" : "/tmp/.local/share/fenlio";
}

}  // namespace fenlio::platform
