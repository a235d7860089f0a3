/*
 * Answers the platform questions through Win32 calls, turning Windows' wide text into UTF-8 with
 * narrow() and back with widen(). Unknown names and folders mostly come back as empty strings, and
 * process checks answer false when Windows cannot be asked. Stop handling shares one function
 * pointer between the installing code and onConsoleEvent(), which Windows runs on a thread of its
 * own. The user's and the machine's folders rest on knownFolder(), with environment variables
 * asked first for settings and data.
 */
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/console_win.h"
#include "platform/process.h"
#include "platform/win_text.h"

namespace fenlio::platform {

long processId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string programFile() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and reported with the full buffer size, so that length counts
  // as unknown. Otherwise n leaves out the terminating null.
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return narrow(buffer);
}

std::string programName() {
  std::string file = programFile();
  const std::size_t slash = file.find_last_of("\\/");
  if (slash != std::string::npos) file.erase(0, slash + 1);
  // "fenlio-cli.exe" has 14 characters and is cut to 10, "fenlio-cli". The case of the ending does
  // not matter, and a file called just ".exe" keeps its name.
  if (file.size() > 4 && _stricmp(file.c_str() + file.size() - 4, ".exe") == 0) file.resize(file.size() - 4);
  return file;
}

bool processGone(long pid) {
  if (pid <= 0 || pid == processId()) return false;
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // An ended process can still be opened while somebody holds a handle to it, so the exit code has
  // to decide. STILL_ACTIVE is an ordinary number (259): a process that ended with it counts as
  // running, the answer for doubt.
  const bool ended = ::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
  ::CloseHandle(h);
  return ended;
}

bool processStartedAfter(long pid, std::int64_t unixMillis) {
  if (pid <= 0) return false;
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  const bool known = ::GetProcessTimes(h, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(h);
  if (!known) return false;
  // Hundreds of nanoseconds since 1601; 1970 came 11644473600 seconds later.
  const std::uint64_t since1601 = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  // 10000 units make a millisecond, and the division drops the rest. A creation time of
  // 116444736000015000 gives 11644473600001 and so startMs 1, which is after 0 but not after 1.
  const std::int64_t startMs = static_cast<std::int64_t>(since1601 / 10000) - 11644473600000LL;
  return startMs > unixMillis;
}

std::string computerName() {
  const wchar_t* name = ::_wgetenv(L"COMPUTERNAME");
  return name != nullptr ? narrow(name) : std::string();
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
  // Element 0 is the program itself. The strings lie in the same block as the array, so they are
  // copied before the one LocalFree().
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool desktopAvailable() { return true; }

std::string userKey() {
  wchar_t name[256 + 1];
  DWORD size = 256 + 1;
  if (!::GetUserNameW(name, &size) || size == 0) return "user";
  // The size that comes back counts the terminating null: "anna" gives 5, and 4 characters are
  // taken.
  return narrow(std::wstring_view(name, size - 1));
}

bool bindToFirstProcessor() {
  DWORD_PTR allowed = 0;
  DWORD_PTR system = 0;
  // A mask of zero has no bit to keep. Below, allowed & (~allowed + 1) leaves the lowest set bit:
  // 1100 in binary becomes 0100, the third processor.
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &allowed, &system) || allowed == 0) return false;
  // The process's mask holds every thread it has and will have.
  return ::SetProcessAffinityMask(::GetCurrentProcess(), allowed & (~allowed + 1)) != 0;
}

int allowedProcessors() {
  DWORD_PTR allowed = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &allowed, &system)) return 0;
  return std::popcount(static_cast<std::uint64_t>(allowed));
}

// The value -1 for both limits asks Windows to empty the working set. The pages stay allocated and
// come back when they are next touched.
void trimHeap() { ::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)); }

void ignoreBrokenPipe() {}

void rawStandardStreams() {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
  // The progress bar redraws its line with "\r\033[K"; a console shows that
  // escape as text unless asked to read it.
  for (const DWORD id : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(id);
    DWORD mode = 0;
    // GetConsoleMode() fails for a file or a pipe, so redirected streams are left alone. The flag
    // is added to the present mode to keep the console's other settings.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode))
      ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

// _mkgmtime() writes normalised fields back into its argument; as `utc` is a copy, the caller's
// value stays as it was.
std::time_t utcSeconds(std::tm utc) { return _mkgmtime(&utc); }

bool isTerminal(int stream) { return ::_isatty(stream) != 0; }

bool writeStandard(int stream, std::string_view utf8) {
  std::FILE* file = stream == 2 ? stderr : stdout;
  const HANDLE handle = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Not a console: the text goes through the runtime's buffer, so true means the runtime took all
  // the bytes, not that they have reached the file.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
  }
  // Bytes through the C runtime reach a console in its code page ("?" for
  // what that cannot show); wide characters are shown as they are. What the
  // runtime still holds goes first, to keep the order.
  std::fflush(file);
  const std::wstring wide = widen(utf8);
  for (std::size_t done = 0; done < wide.size();) {
    // With 10000 units left and a high surrogate at index 8191, this round writes 8191 units and
    // the next begins with the whole pair.
    std::size_t chunk = std::min<std::size_t>(wide.size() - done, 8192);
    // Never half of a surrogate pair.
    if (done + chunk < wide.size() && IS_HIGH_SURROGATE(wide[done + chunk - 1])) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0)
      return false;
    // The console may take fewer units than offered, so the next round starts after those written.
    // Zero written counts as a failure above, as the loop would otherwise never end.
    done += written;
  }
  return true;
}

namespace {

void (*stopHandler)(int) = nullptr;

}  // namespace

BOOL WINAPI onConsoleEvent(DWORD event) {
  // Read once, so that the null test and the call use the same pointer even if removeStopHandler()
  // clears it meanwhile.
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
      // Windows ends the process once this callback returns from a close event. The sleep below
      // holds it back so that the other threads can react to the stored signal and finish.
      handler(kHangup);
      ::Sleep(kClosingGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void installStopHandler(void (*onStop)(int signal)) {
  // Set before the callback is registered, so that the first event already finds it;
  // removeStopHandler() goes the other way round.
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

namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  // The path is allocated by the shell and freed below on failure too; CoTaskMemFree() accepts
  // null.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    folder = narrow(path);
  }
  ::CoTaskMemFree(path);
  return folder;
}

// The environment variable when set to an absolute folder, else the known folder.
std::string userFolder(const wchar_t* variable, REFKNOWNFOLDERID id) {
  const wchar_t* value = ::_wgetenv(variable);
  // A colon in second place and more than two characters pass as absolute: "C:\\Users" is taken,
  // while "C:" or a network path starting with two backslashes leads to the known folder.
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
  // On success n leaves out the terminating null; when the buffer is too small it is the size
  // needed, which the upper bound rejects.
  std::string temp = n > 0 && n <= MAX_PATH + 1 ? narrow(std::wstring_view(buffer, n)) : std::string("C:\\");
  if (!temp.empty() && temp.back() != '\\') temp += '\\';
  return temp + "Fenlio\\" + kind;
}

}  // namespace fenlio::platform
