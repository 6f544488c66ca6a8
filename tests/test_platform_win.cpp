#include "test_platform.h"

#include <cstdlib>
#include <random>

#include <windows.h>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"

namespace ovtest {

const char* const kFullDevice = nullptr;
const char* const kConfigHomeVariable = "APPDATA";

std::filesystem::path makeTempDir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto dir = std::filesystem::temp_directory_path() / ("ov_test_" + std::to_string(pick() % 1000000000));
        if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return {};
}

// Platform-specific: the wide environment, which _wgetenv and the system's
// own calls read, takes the UTF-8 value widened; the C runtime's narrow copy
// follows it.
void setEnv(const std::string& name, const char* value) {
    const std::wstring wideName = auth::widen(name);
    const std::wstring wideValue = value ? auth::widen(value) : std::wstring();
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
}

}  // namespace ovtest
