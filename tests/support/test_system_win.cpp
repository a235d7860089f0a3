#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/win_text.h"
#include "support/test_system.h"

namespace fenlio::testing {

using platform::narrow;
using platform::widen;

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  // Both the C runtime's copy (getenv) and the process's own (children).
  const std::wstring wideName = widen(name);
  const std::wstring wideValue = value ? widen(*value) : std::wstring();
  ::_wputenv_s(wideName.c_str(), wideValue.c_str());
  ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

bool privileged() { return false; }

std::string builtProgram(const std::string& name) { return std::string(FENLIO_BIN_DIR) + "/" + name + ".exe"; }

std::string nullDevice() { return "\\\\.\\NUL"; }

bool makeNamedPipe(const std::string&) { return false; }

bool symbolicLinksAllowed() { return false; }

bool quotesAllowedInNames() { return false; }

bool openFilesLetTheirFolderGo() { return false; }

namespace {

std::mutex processesMutex;
std::map<long, HANDLE> processes;

HANDLE inheritable(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

long startProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  const std::vector<std::string>& extraEnv) {
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    platform::appendQuotedArgument(line, widen(a));
  }
  // This process's environment with the extra variables on top.
  std::map<std::wstring, std::wstring> variables;
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring entry(e);
      const std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& extra : extraEnv) {
    const std::wstring entry = widen(extra);
    const std::size_t eq = entry.find(L'=');
    if (eq != std::wstring::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::wstring environment;
  for (const auto& [name, value] : variables) environment += name + L"=" + value + L'\0';
  environment += L'\0';

  const HANDLE out = inheritable(outFile);
  const HANDLE err = inheritable(errFile);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // A console group of its own, so that a Ctrl-C reaches only the child.
  const BOOL made = ::CreateProcessW(widen(argv.front()).c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(),
                                     nullptr, &startup, &child);
  ::CloseHandle(out);
  ::CloseHandle(err);
  EXPECT_TRUE(made) << argv.front() << ": Windows error " << ::GetLastError();
  if (!made) return -1;
  ::CloseHandle(child.hThread);
  std::lock_guard lock(processesMutex);
  processes[static_cast<long>(child.dwProcessId)] = child.hProcess;
  return static_cast<long>(child.dwProcessId);
}

int waitProcess(long pid) {
  HANDLE h = nullptr;
  {
    std::lock_guard lock(processesMutex);
    const auto it = processes.find(pid);
    if (it == processes.end()) return -1;
    h = it->second;
    processes.erase(it);
  }
  ::WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(h, &code);
  ::CloseHandle(h);
  return static_cast<int>(code);
}

void killProcess(long pid) {
  std::lock_guard lock(processesMutex);
  const auto it = processes.find(pid);
  if (it != processes.end()) ::TerminateProcess(it->second, kKilledStatus);
}

void signalProcess(long pid, int signal) {
  // Ctrl-C is not delivered to a new process group; Ctrl-Break is.
  ::GenerateConsoleCtrlEvent(signal == platform::kInterrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT,
                             static_cast<DWORD>(pid));
}

// None under wine, where a child's console group gets no control event
// from another process; the stop handler itself is the same code as Linux's.
std::vector<int> deliverableStopSignals() { return {}; }

}  // namespace fenlio::testing
