#pragma once
// Windows only (included by *_win.cpp files): how the host starts another
// program. The child inherits no handle of this process but the standard
// streams it is given (a handle list, so that a child started at the same
// moment by another thread cannot take them along either).

#include <string>
#include <vector>

#include <windows.h>

#include "clientlib/auth/error.h"

namespace app {

struct WinSpawn {
    // Each standard stream: a handle of this process the child gets as that
    // stream (made inheritable for the start), or nullptr for none.
    HANDLE in = nullptr, out = nullptr, err = nullptr;
    std::string workingDir;  // "": this process's
    DWORD flags = 0;         // CreateProcessW's creation flags, beyond Unicode environment
};

// One argument as CreateProcessW's command-line parser reads it back.
std::wstring quotedArgument(const std::wstring& arg);

// Starts argv[0] with `argv`; the caller closes both handles it gets.
// Errors: "start <argv[0]>: <system text>".
ov::Result<PROCESS_INFORMATION> startWindowsProcess(const std::vector<std::string>& argv, const WinSpawn& spawn);

}  // namespace app
