#pragma once
// Normal mode: the App inside the shell's window, from start to the end of
// the process.

#include <functional>
#include <string>
#include <vector>

#include "clientlib/auth/error.h"
#include "shell/shell.h"

// The shell's run (shell::run; tests pass a stand-in).
using RunShell = std::function<ov::Status(const shell::Options&)>;

// Runs the shell with the App bound and ends the process with status 0 once
// the window has closed (or the shell failed to start). It never returns:
// bound calls and the update task run on detached threads that may still be
// using the App, its client and the context when the window goes, so after
// the shut-down step nothing is destroyed; the process ends without running
// destructors or exit handlers.
// `openPaths` (absolute) are imported as a drop would be; when a window is
// already open for this user, it takes them and this start ends.
[[noreturn]] void runNormalMode(const RunShell& run, const shell::AssetTable* assets, shell::Logger& logger,
                                std::vector<std::string> openPaths = {});

// Flushes the standard streams and ends the process at once with status.
[[noreturn]] void endProcessNow(int status);
