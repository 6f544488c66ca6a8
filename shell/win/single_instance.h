#pragma once
// One window per user and configuration (shell/single_instance.h).
//
// Platform-specific: on Windows a named mutex in the session's namespace
// ("Local\") marks the holder, and a named pipe of the same key takes the
// request. Both names carry a digest of the user's configuration folder
// (%AppData%), so starts with different configurations never meet; the
// pipe refuses remote clients, and the system removes both with the process.

#include "shell/single_instance.h"

namespace shell::win {

using shell::OpenRequest;
using shell::SingleInstance;

}  // namespace shell::win
