#pragma once
// What the tests need of the system beyond the program's own platform
// functions: the environment, child processes, the null device. One body
// for POSIX and one for Windows, picked by the build.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fenlio::testing {

// Sets the variable, or removes it for an empty optional.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// Whether the tests run with every permission (root on Linux): a file's
// permissions then refuse nothing.
bool privileged();

// The built program `name` ("fenlio-cli") in the build's program folder,
// with ".exe" where the system wants it.
std::string builtProgram(const std::string& name);

// The device that reads as empty: "/dev/null", or "\\\\.\\NUL".
std::string nullDevice();

// Makes a pipe that has a name in the folder tree (a FIFO); false where
// the system has none (Windows' pipes live apart, under \\\\.\\pipe).
bool makeNamedPipe(const std::string& path);

// Whether a test may make symbolic links (Windows: only with a privilege
// a user does not have), and whether a file name may hold '"' (not on Windows).
bool symbolicLinksAllowed();
bool quotesAllowedInNames();

// Whether these are Windows programs running under wine.
bool underWine();

// Keeps an existing file open as another program can, until the hold is let
// go: sharing nothing (as an editor may), or letting others only read it (as
// a backup or sync program may). Windows refuses the others what the hold
// does not share, root and wine included; nullptr where an open file refuses
// nobody (POSIX).
enum class Sharing { Nothing, Reading };
std::shared_ptr<void> holdOpen(const std::string& path, Sharing sharing);

// A child process: started with argv[0] and the arguments after it (no
// shell), standard output and errors in files, `extraEnv` ("NAME=value")
// added to this process's environment. -1 (and a test failure) when it
// cannot start.
long startProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  const std::vector<std::string>& extraEnv = {});
// Its exit status, or 1000 + the signal that ended it; -1 when unknown.
int waitProcess(long pid);
// Ends it at once, as a crash or a kill would; waitProcess() then gives kKilledStatus.
void killProcess(long pid);
inline constexpr int kKilledStatus = 1000 + 9;  // SIGKILL's number
// Sends it a stop signal by its Linux number (kInterrupt, kTerminate, ...):
// on Windows Ctrl-C or Ctrl-Break to the console of its own it was started with.
void signalProcess(long pid, int signal);
// The stop signals signalProcess() can deliver to a child: all three on
// Linux; Ctrl-C and Ctrl-Break on Windows, Ctrl-C alone under wine.
std::vector<int> deliverableStopSignals();

}  // namespace fenlio::testing
