#pragma once
// Installing a downloaded update, and the command-line helper mode.
#include <string>

#include "clientlib/auth/error.h"

// Installs the package over the running executable and starts the new version.
ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir);

// Helper mode: replaces target by a copy of source, opens it, removes work. Ends the process.
[[noreturn]] void runUpdateHelper(const std::string& source, const std::string& target, const std::string& work);
