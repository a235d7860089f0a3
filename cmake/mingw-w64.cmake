# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (the
# posix thread model, which std::thread needs). FENLIO_MINGW_PREFIX names the
# folder of Windows libraries that scripts/windows.sh builds; the programs'
# tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT FENLIO_MINGW_PREFIX AND DEFINED ENV{FENLIO_MINGW_PREFIX})
  set(FENLIO_MINGW_PREFIX "$ENV{FENLIO_MINGW_PREFIX}")
endif()
# FENLIO_QT_PREFIX names Qt for Windows (scripts/windows/qt.sh builds it).
if(NOT FENLIO_QT_PREFIX AND DEFINED ENV{FENLIO_QT_PREFIX})
  set(FENLIO_QT_PREFIX "$ENV{FENLIO_QT_PREFIX}")
endif()
# try_compile projects read this file again; let them see the folders too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FENLIO_MINGW_PREFIX FENLIO_QT_PREFIX)

# Libraries, headers and packages only from the cross folders, never the
# Linux ones; programs (compilers, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(FENLIO_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${FENLIO_MINGW_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${FENLIO_MINGW_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${FENLIO_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
if(FENLIO_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${FENLIO_QT_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${FENLIO_QT_PREFIX}")
  # Qt's code generators (moc, rcc, uic) are the build machine's Qt 6.4 tools.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file per program: the C++ runtime, winpthread and every library are
# linked in, so nothing depends on where wine or Windows looks for DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, in a wine prefix of the build's own, so that
# builds side by side never share (or stop) each other's wine server.
get_filename_component(_fenlio_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_fenlio_source}/scripts/windows/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
