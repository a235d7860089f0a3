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
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // A console of its own (hidden), so that a Ctrl-C sent to that console
  // reaches the child and nobody else, as a key pressed in its window would.
  // Under a loaded wine, making the new console now and then fails with an
  // internal error (1359) that the next try does not meet.
  BOOL made = FALSE;
  for (int attempt = 0; attempt < 5; ++attempt) {
    made = ::CreateProcessW(widen(argv.front()).c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, environment.data(), nullptr, &startup,
                            &child);
    if (made || ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    ::Sleep(200);
  }
  const DWORD error = made ? 0 : ::GetLastError();
  ::CloseHandle(out);
  ::CloseHandle(err);
  EXPECT_TRUE(made) << argv.front() << ": Windows error " << error;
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

namespace {

// This process takes part in the event it sends to a child's console.
BOOL WINAPI outlastConsoleEvent(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::shared_ptr<void> holdOpen(const std::string& path, Sharing sharing) {
  const bool reading = sharing == Sharing::Reading;
  const HANDLE h = ::CreateFileW(widen(path).c_str(), reading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                 reading ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "holding " << path << " open: Windows error " << ::GetLastError();
    return nullptr;
  }
  return std::shared_ptr<void>(h, ::CloseHandle);
}

// As a user at the child's console would: this process joins that console
// for the moment of sending, the event goes to every process on it (the
// child alone), then this process leaves it again.
void signalProcess(long pid, int signal) {
  static std::mutex consoleMutex;
  std::lock_guard lock(consoleMutex);
  static const bool outlasting = ::SetConsoleCtrlHandler(outlastConsoleEvent, TRUE) != 0;
  EXPECT_TRUE(outlasting) << "Windows error " << ::GetLastError();
  ::FreeConsole();
  if (!::AttachConsole(static_cast<DWORD>(pid))) {
    ADD_FAILURE() << "the console of process " << pid << ": Windows error " << ::GetLastError();
    return;
  }
  const DWORD event = signal == platform::kInterrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
  EXPECT_TRUE(::GenerateConsoleCtrlEvent(event, 0)) << "event " << event << ": Windows error " << ::GetLastError();
  ::FreeConsole();
}

// Ctrl-C and Ctrl-Break; under wine (8) Ctrl-C alone: there
// GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ...) fails with
// ERROR_INVALID_HANDLE. A closed console window (the hangup) is not
// something one program can do to another's console.
std::vector<int> deliverableStopSignals() {
  if (underWine()) return {platform::kInterrupt};
  return {platform::kInterrupt, platform::kTerminate};
}

}  // namespace fenlio::testing
