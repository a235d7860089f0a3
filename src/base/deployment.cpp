#include "base/deployment.h"

#include <cstdlib>

#include "base/filesys.h"
#include "base/inifile.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fenlio {

std::optional<Deployment> loadDeployment(const std::string& path, std::string& error) {
  IniFile ini;
  if (!ini.load(path)) {
    error = "部署设置文件 " + path + " 无法读取：" + ini.loadError();
    return std::nullopt;
  }
  Deployment d;
  d.file = path;
  struct TextKey {
    const char* key;
    std::string Deployment::*field;
  };
  const TextKey services[] = {
      {"credential_base", &Deployment::credential_base},
      {"gateway", &Deployment::gateway},
      {"item_host", &Deployment::item_host},
      {"mall_item_host", &Deployment::mall_item_host},
      {"help_page", &Deployment::help_page},
      {"failed_help_page", &Deployment::failed_help_page},
  };
  for (const auto& k : services) {
    const auto v = ini.value("services", k.key);
    if (!v || v->empty()) {
      error = path + "：[services] " + k.key + " 没有设置";
      return std::nullopt;
    }
    d.*k.field = *v;
  }
  if (const auto ca = ini.value("services", "ca_file"); ca && !text::trimSpaces(*ca).empty()) {
    std::string file = text::trimSpaces(*ca);
    if (!platform::isAbsolute(file)) file = paths::join(paths::parentOf(path), file);
    files::Error why;
    const std::optional<std::string> pem = files::readAll(file, files::limits::kCertificateFile, &why);
    if (!pem) {
      error = path + "：[services] ca_file 的证书文件无法读取：" + file + "（" + why.message + "）";
      return std::nullopt;
    }
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      error = path + "：[services] ca_file 的文件中没有 PEM 证书：" + file;
      return std::nullopt;
    }
    d.ca_file = file;
  }
  struct IntKey {
    const char* key;
    int Deployment::*field;
  };
  const IntKey counts[] = {{"key_rotation", &Deployment::key_rotation},
                           {"secret_rotation", &Deployment::secret_rotation}};
  for (const auto& k : counts) {
    const auto v = ini.value("credentials", k.key);
    if (!v || v->empty()) {
      error = path + "：[credentials] " + k.key + " 没有设置";
      return std::nullopt;
    }
    const std::string t = text::trimSpaces(*v);
    if (t.find_first_not_of("0123456789") != std::string::npos || t.size() > 3) {
      error = path + "：[credentials] " + k.key + " 要是整数，不是“" + t + "”";
      return std::nullopt;
    }
    d.*k.field = std::stoi(t);
  }
  // [allowance] may be left out or empty: nothing known, the default wait.
  struct AllowanceKey {
    const char* key;
    int Deployment::Allowance::*field;
    long long low, high;
  };
  const AllowanceKey allowance[] = {{"per_minute", &Deployment::Allowance::perMinute, 1, 100000},
                                    {"per_day", &Deployment::Allowance::perDay, 1, 100000000},
                                    {"max_wait_minutes", &Deployment::Allowance::maxWaitMinutes, 0, 1440}};
  for (const auto& k : allowance) {
    const std::string t = text::trimSpaces(ini.value("allowance", k.key).value_or(""));
    if (t.empty()) continue;
    const bool digits = t.find_first_not_of("0123456789") == std::string::npos && t.size() <= 12;
    const long long n = digits ? std::stoll(t) : -1;
    if (n < k.low || n > k.high) {
      error = path + "：[allowance] " + k.key + " 要是 " + std::to_string(k.low) + " 到 " + std::to_string(k.high) +
              " 的整数（或留空），不是“" + t + "”";
      return std::nullopt;
    }
    d.allowance.*k.field = static_cast<int>(n);
  }
  return d;
}

std::string deploymentPath(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  const char* env = std::getenv("FENLIO_DEPLOY");
  // A variable set to nothing counts as unset.
  if (env != nullptr && env[0] != '\0') return env;
  const std::vector<std::string> candidates = deploymentSearchPath();
  for (const auto& candidate : candidates) {
    if (files::exists(candidate)) return candidate;
  }
  // There is a last element even when no file exists, since the search path holds at least the
  // program's folder and the system's.
  return candidates.back();
}

std::vector<std::string> deploymentSearchPath() {
  constexpr const char* kFileName = "deploy.ini";
  std::vector<std::string> candidates{paths::join(paths::programDir(), kFileName)};
  // No home folder known: skip the user's folder rather than guess one.
  const std::string user = paths::userConfigDir();
  if (!user.empty()) candidates.push_back(paths::join(user, kFileName));
  candidates.push_back(paths::join(platform::systemSettingsFolder(), kFileName));
  return candidates;
}

}  // namespace fenlio
