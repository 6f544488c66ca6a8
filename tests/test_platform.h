#pragma once
// The few steps of the tests' own scaffolding that differ per platform.
// Platform-specific: test_platform_posix.cpp, test_platform_win.cpp.

#include <filesystem>
#include <string>

namespace ovtest {

// A new, empty folder under the system's temporary folder; empty on failure.
std::filesystem::path makeTempDir();

// Sets (or, with nullptr, removes) an environment variable of this process.
void setEnv(const std::string& name, const char* value);

// The environment variable that names the user's configuration folder:
// XDG_CONFIG_HOME on Linux, APPDATA on Windows.
extern const char* const kConfigHomeVariable;

// A device that refuses every write with "No space left on device"
// (/dev/full); nullptr where the system has none (Windows).
extern const char* const kFullDevice;

}  // namespace ovtest
