#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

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

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void rawStandardStreams() {}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::time_t utcSeconds(std::tm utc) { return timegm(&utc); }

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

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

ChildOutcome runWithTimeLimit(const std::vector<std::string>& args, const std::string& outputFile,
                              std::chrono::seconds limit) {
  ChildOutcome out;
  if (args.empty()) {
    out.error = "no program to run";
    return out;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A fresh signal state: our callers may ignore SIGPIPE or block signals.
  sigset_t noSignals;
  sigset_t defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A process group of its own, so that a run over the limit ends with
  // everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    out.error = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
    return out;
  }
  out.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      out.error = std::string("waiting for the converter: ") + std::strerror(errno);
      return out;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      out.timedOut = true;
      out.error = "the converter took longer than " + std::to_string(limit.count()) + " s and was stopped";
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status))
    out.exitCode = WEXITSTATUS(status);
  else
    out.error = "the converter ended by signal " + std::to_string(WTERMSIG(status));
  return out;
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
