#pragma once
// Processes, the console, the stop signals and the clock, as Linux and Windows each
// have them.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::platform {

long processId();
// The running program's file name without folder or ".exe": "fenlio-cli".
std::string programName();
// The running program's file, as an absolute UTF-8 path; empty when unknown.
std::string programFile();

// True only when no process with the number exists any more; when in doubt
// (it exists, belongs to someone else, or cannot be asked) false.
bool processGone(long pid);
// Whether the process with the number surely started after the moment
// `unixMillis` (milliseconds since 1970, universal time). A number is handed
// out again once its process ended, so a process that started after a
// record naming it was written is not the one the record names. False when
// in doubt: no such process, it cannot be asked, or it started about then
// (Windows tells the start to a fraction of a millisecond; Linux's reckoning
// is trusted only beyond a second).
bool processStartedAfter(long pid, std::int64_t unixMillis);
// This machine's name as the lock files written on it record it (Qt's
// QLockFile): the host name on Linux, %COMPUTERNAME% on Windows; empty when
// unknown.
std::string computerName();

// Ends this process at once, as a crash or a kill would (for tests of what
// a crash leaves).
[[noreturn]] void endAbruptly();

// The local time of `t` (the thread-safe localtime of each system), its
// universal time, and the seconds of a universal time (timegm).
std::tm localTime(std::time_t t);
std::tm utcTime(std::time_t t);
std::time_t utcSeconds(std::tm utc);

// The program's arguments (without its own name) as UTF-8: Windows hands
// main() them in the ANSI code page, so they are taken from the wide
// command line there.
std::vector<std::string> programArguments(int argc, char** argv);
// Whether a window can be shown: on Linux a display is named (DISPLAY,
// WAYLAND_DISPLAY, or a Qt platform chosen by QT_QPA_PLATFORM); Windows
// always has its desktop.
bool desktopAvailable();
// This user's mark in names the whole machine shares (local sockets, pipes):
// the user's number on Linux, the account name on Windows.
std::string userKey();
// Binds every thread of the process to its first allowed processor; threads
// started later inherit it. False when the system refused.
bool bindToFirstProcessor();
// How many processors the process may run on; 0 when unknown.
int allowedProcessors();
// Gives freed memory back to the system (Linux: the C library's free
// lists; Windows: the process's working set).
void trimHeap();
// A write to a closed pipe fails with an error instead of ending the program.
void ignoreBrokenPipe();
// Standard output and errors written as they are (UTF-8), no line-end
// translation on Windows, and a console that reads the progress bar's escapes.
void rawStandardStreams();

// Whether the standard stream (1 output, 2 errors) is a terminal.
bool isTerminal(int stream);
// Writes UTF-8 text on the standard stream (1 output, 2 errors): to a file
// or a pipe its bytes unchanged; to a Windows console as its characters,
// whatever the console's code page. False when the write failed.
bool writeStandard(int stream, std::string_view utf8);

// The stop signals by their Linux numbers, on Windows too: Ctrl-C is an
// interrupt, Ctrl-Break a termination, the console window closing a hangup.
// A command stopped by one ends with status 128 + the number.
inline constexpr int kHangup = 1;
inline constexpr int kInterrupt = 2;
inline constexpr int kTerminate = 15;

// Calls `onStop` with the signal's number whenever one of the stop signals
// arrives, from a context that may only store it (a signal handler, or
// Windows' console thread). The previous handling comes back with
// removeStopHandler().
void installStopHandler(void (*onStop)(int signal));
void removeStopHandler();
// "SIGINT", "SIGTERM", "SIGHUP"; the number for any other.
std::string stopSignalName(int signal);

// Where the program's own files go for this user, "Fenlio"/"fenlio" included:
// settings (Linux: $XDG_CONFIG_HOME or ~/.config; Windows: %APPDATA%), the
// record and autosave (Linux: $XDG_DATA_HOME or ~/.local/share; Windows:
// %LOCALAPPDATA%) and packages (Windows: Documents; Linux: empty, the
// desktop's choice). Empty when unknown.
std::string userSettingsFolder();
std::string userDataFolder();
std::string userDocumentsFolder();
// The settings every user of the machine shares: /etc/fenlio; on Windows
// %ProgramData%\\Fenlio.
std::string systemSettingsFolder();
// Where the writable ones go when the user's folders are unknown.
std::string lastResortFolder(const std::string& kind);

}  // namespace fenlio::platform
