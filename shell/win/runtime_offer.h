#pragma once
// Start-up's part of the WebView2 runtime: checked before the window is
// made; when it is missing or too old the user is offered its download and
// installation (webview2_runtime.h), and start-up goes on once it is there.

#include <string>

#include "clientlib/auth/error.h"
#include "shell/logger.h"

namespace shell::win {

// True when the runtime is there (installed now or before): go on with the
// window. False when the user declined, or the installer ran and the
// runtime is still not there (the user was told). An error when the loader
// cannot be used.
ov::Result<bool> ensureRuntime(const std::string& loaderPath, const std::string& title, Logger& logger);

// Logs a start-up failure and tells the user (a GUI program has no console).
void showStartError(Logger& logger, const std::string& message);

// A status code as eight hex digits, for messages.
std::string hex(long code);

}  // namespace shell::win
