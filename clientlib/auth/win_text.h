#pragma once
// Windows only (included by *_win.cpp files): UTF-8 text to the wide strings
// of the system's calls and back, and the system's error codes as the
// errno values and messages the rest of the host uses.

#include <string>
#include <string_view>

#include <windows.h>

#include "clientlib/auth/error.h"

namespace auth {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The errno value for a Win32 error code (EIO for codes without one).
int errnoOf(DWORD code);

// "<op> <path>: <text>" as systemError gives it, for a Win32 error code.
ov::Error win32Error(const std::string& op, const std::string& path, DWORD code);

}  // namespace auth
