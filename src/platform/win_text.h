#pragma once
// UTF-8 and Windows' wide characters, and Windows' errors as errno values:
// for the Windows bodies of the platform functions only.
#include <windows.h>

#include <string>
#include <string_view>

namespace fenlio::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// Appends one argument to a command line as the C runtime reads it back.
void appendQuotedArgument(std::wstring& line, const std::wstring& arg);
// The errno value nearest to a Windows error (EIO for the rest).
int errnoOf(DWORD error);

}  // namespace fenlio::platform
