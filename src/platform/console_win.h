#pragma once
// The console's control events as the stop handler takes them. Declared
// apart for the tests of the events one program cannot send another: the
// console window closed, and Ctrl-Break under wine.
#include <windows.h>

namespace fenlio::platform {

// What Windows calls on a thread of its own for a console event: TRUE when
// the event was taken as a stop (the installed handler was told its
// signal), FALSE to leave it to the next handler and Windows' default.
BOOL WINAPI onConsoleEvent(DWORD event);

// How long a closed console window's event holds Windows' hand: the process
// is ended once the handler returns, and the run needs the time to stop at
// its checkpoint and write what it must.
inline constexpr DWORD kClosingGraceMs = 4000;

}  // namespace fenlio::platform
