#include "base/paths.h"

#include <mutex>

#include "base/filesys.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fenlio::paths {
namespace {
std::mutex overrideMutex;
std::string overridden;

std::string orLastResort(const std::string& dir, const char* kind) {
  return dir.empty() ? platform::lastResortFolder(kind) : dir;
}
}  // namespace

std::string programDir() {
  {
    std::lock_guard lock(overrideMutex);
    if (!overridden.empty()) return overridden;
  }
  const std::string file = platform::programFile();
  if (file.empty()) return ".";
  return parentOf(file);
}

bool keepsFilesBesideProgram() {
  const std::string dir = programDir();
  return files::exists(join(dir, "deploy.ini")) && platform::folderWritable(dir);
}

std::string userConfigDir() { return platform::userSettingsFolder(); }

std::string userDataDir() { return platform::userDataFolder(); }

std::string configDir() { return keepsFilesBesideProgram() ? programDir() : orLastResort(userConfigDir(), "settings"); }

std::string dataDir() { return keepsFilesBesideProgram() ? programDir() : orLastResort(userDataDir(), "data"); }

std::string defaultOptionsPath() { return join(join(configDir(), "options"), "options.ini"); }

std::string parentOf(const std::string& path) {
  // On Windows its own separator too: the paths the system hands back carry it.
  const std::size_t slash = path.find_last_of(platform::pathSeparators());
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const std::string_view separators = platform::pathSeparators();
  if (separators.find(dir.back()) != std::string_view::npos) return dir + name;
  // The folder's own separator: a folder Windows named (C:\Users\a) goes on
  // with a backslash, so that no line shows C:\Users\a/deploy.ini; a path
  // the program keeps with "/" (C:/..., every path on Linux) with "/".
  const std::size_t last = dir.find_last_of(separators);
  return dir + (last == std::string::npos ? '/' : dir[last]) + name;
}

void overrideProgramDir(const std::string& dir) {
  std::lock_guard lock(overrideMutex);
  overridden = dir;
}

}  // namespace fenlio::paths
