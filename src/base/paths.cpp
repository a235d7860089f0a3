#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/filesys.h"

namespace fenlio::paths {
namespace {
std::mutex overrideMutex;
std::string overridden;

// Where files go when no home folder is known at all (no $HOME, no account
// entry); only the writable folders use it, never a lookup of settings.
constexpr const char* kLastResort = "/tmp";

bool writable(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (absolute(home)) return home;
  // Started without $HOME (a service manager, a cleared environment): the account's entry.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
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
std::string userDir(const char* xdgVar, const char* fallback) {
  const char* xdg = std::getenv(xdgVar);
  if (absolute(xdg)) return join(xdg, "fenlio");
  const std::string home = homeDir();
  if (home.empty()) return {};
  return join(join(home, fallback), "fenlio");
}

std::string orLastResort(const std::string& dir, const char* fallback) {
  return dir.empty() ? join(join(kLastResort, fallback), "fenlio") : dir;
}
}  // namespace

std::string programDir() {
  {
    std::lock_guard lock(overrideMutex);
    if (!overridden.empty()) return overridden;
  }
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return parentOf(std::string(buffer, static_cast<std::size_t>(n)));
}

bool keepsFilesBesideProgram() {
  const std::string dir = programDir();
  return files::exists(join(dir, "deploy.ini")) && writable(dir);
}

std::string userConfigDir() { return userDir("XDG_CONFIG_HOME", ".config"); }

std::string userDataDir() { return userDir("XDG_DATA_HOME", ".local/share"); }

std::string configDir() { return keepsFilesBesideProgram() ? programDir() : orLastResort(userConfigDir(), ".config"); }

std::string dataDir() { return keepsFilesBesideProgram() ? programDir() : orLastResort(userDataDir(), ".local/share"); }

std::string defaultOptionsPath() { return configDir() + "/options/options.ini"; }

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void overrideProgramDir(const std::string& dir) {
  std::lock_guard lock(overrideMutex);
  overridden = dir;
}

}  // namespace fenlio::paths
