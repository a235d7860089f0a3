#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/process.h"
#include "platform/win_text.h"

namespace fenlio::platform {

long processId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string programFile() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return narrow(buffer);
}

std::string programName() {
  std::string file = programFile();
  const std::size_t slash = file.find_last_of("\\/");
  if (slash != std::string::npos) file.erase(0, slash + 1);
  if (file.size() > 4 && _stricmp(file.c_str() + file.size() - 4, ".exe") == 0) file.resize(file.size() - 4);
  return file;
}

bool processGone(long pid) {
  if (pid <= 0 || pid == processId()) return false;
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool ended = ::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
  ::CloseHandle(h);
  return ended;
}

// The status is the one a process killed outright gets in our tests
// (1000 + SIGKILL's number), so that both systems read the same.
void endAbruptly() {
  ::TerminateProcess(::GetCurrentProcess(), 1009);
  std::_Exit(1009);
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

void ignoreBrokenPipe() {}

void rawStandardStreams() {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::time_t utcSeconds(std::tm utc) { return _mkgmtime(&utc); }

bool isTerminal(int stream) { return ::_isatty(stream) != 0; }

namespace {

void (*stopHandler)(int) = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  void (*handler)(int) = stopHandler;
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
      handler(kInterrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
      handler(kTerminate);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      handler(kHangup);
      // Windows ends the process once this returns: give the run the few
      // seconds it has to stop at its checkpoint.
      ::Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void installStopHandler(void (*onStop)(int signal)) {
  stopHandler = onStop;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void removeStopHandler() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  stopHandler = nullptr;
}

std::string stopSignalName(int signal) {
  switch (signal) {
    case kInterrupt:
      return "Interrupt";
    case kTerminate:
      return "Terminated";
    case kHangup:
      return "Hangup";
    default:
      return std::to_string(signal);
  }
}

ChildOutcome runWithTimeLimit(const std::vector<std::string>& args, const std::string& outputFile,
                              std::chrono::seconds limit) {
  ChildOutcome out;
  if (args.empty()) {
    out.error = "no program to run";
    return out;
  }
  std::wstring line;
  for (const std::string& a : args) {
    if (!line.empty()) line += L' ';
    appendQuotedArgument(line, widen(a));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE output = ::CreateFileW(widen(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
    out.error = "cannot open the converter's output " + outputFile;
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    return out;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION child{};
  // A job of its own, so that a run over the limit ends with everything it started.
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  const BOOL made = ::CreateProcessW(widen(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
  const DWORD why = ::GetLastError();
  ::CloseHandle(output);
  ::CloseHandle(input);
  if (!made) {
    if (job != nullptr) ::CloseHandle(job);
    out.error = "cannot start " + args[0] + ": Windows error " + std::to_string(why);
    return out;
  }
  if (job != nullptr) ::AssignProcessToJobObject(job, child.hProcess);
  ::ResumeThread(child.hThread);
  ::CloseHandle(child.hThread);
  out.started = true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (::WaitForSingleObject(child.hProcess, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
    if (job != nullptr) ::TerminateJobObject(job, 1);
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    out.timedOut = true;
    out.error = "the converter took longer than " + std::to_string(limit.count()) + " s and was stopped";
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(child.hProcess, &code)) out.exitCode = static_cast<int>(code);
  }
  ::CloseHandle(child.hProcess);
  if (job != nullptr) ::CloseHandle(job);
  return out;
}

namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    folder = narrow(path);
  }
  ::CoTaskMemFree(path);
  return folder;
}

// The environment variable when set to an absolute folder, else the known folder.
std::string userFolder(const wchar_t* variable, REFKNOWNFOLDERID id) {
  const wchar_t* value = ::_wgetenv(variable);
  std::string folder = value != nullptr && std::wcslen(value) > 2 && value[1] == L':' ? narrow(value) : knownFolder(id);
  return folder.empty() ? folder : folder + "\\Fenlio";
}

}  // namespace

std::string userSettingsFolder() { return userFolder(L"APPDATA", FOLDERID_RoamingAppData); }

std::string userDataFolder() { return userFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData); }

std::string userDocumentsFolder() {
  const std::string documents = knownFolder(FOLDERID_Documents);
  return documents.empty() ? documents : documents + "\\Fenlio";
}

std::string systemSettingsFolder() {
  const std::string shared = knownFolder(FOLDERID_ProgramData);
  return shared.empty() ? shared : shared + "\\Fenlio";
}

std::string lastResortFolder(const std::string& kind) {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  std::string temp = n > 0 && n <= MAX_PATH + 1 ? narrow(std::wstring_view(buffer, n)) : std::string("C:\\");
  if (!temp.empty() && temp.back() != '\\') temp += '\\';
  return temp + "Fenlio\\" + kind;
}

}  // namespace fenlio::platform
