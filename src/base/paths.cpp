#include "base/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace fenlio::paths {
namespace {
std::mutex overrideMutex;
std::string overridden;

bool writable(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

std::string userDir(const char* xdgVar, const char* fallback) {
  const char* xdg = std::getenv(xdgVar);
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/fenlio";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/" + fallback + "/fenlio";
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

std::string configDir() {
  const std::string dir = programDir();
  return writable(dir) ? dir : userDir("XDG_CONFIG_HOME", ".config");
}

std::string dataDir() {
  const std::string dir = programDir();
  return writable(dir) ? dir : userDir("XDG_DATA_HOME", ".local/share");
}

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
