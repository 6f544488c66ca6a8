#pragma once
// One window per user, display and configuration (shell/single_instance.h).
//
// Platform-specific: on Linux the key is an abstract Unix socket whose name is
// a digest of the user id, the display and the configuration directory. It
// needs no session bus, goes away with the process that holds it (nothing
// stale to clean up), and two starts with different configuration
// directories or displays (the end-to-end tests give every run its own) never
// meet. Both ends check that the other side runs as the same user.

#include <string>
#include <vector>

#include "shell/single_instance.h"

namespace shell::gtk {

using shell::OpenRequest;
using shell::SingleInstance;

// The request of this process: its own paths and the launcher's startup id.
OpenRequest requestOfThisStart(const std::vector<std::string>& paths);

}  // namespace shell::gtk
