#include "test_platform.h"

#include <cstdlib>
#include <unistd.h>

namespace ovtest {

const char* const kFullDevice = "/dev/full";
const char* const kConfigHomeVariable = "XDG_CONFIG_HOME";

std::filesystem::path makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ov_test_XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) return made;
    return {};
}

void setEnv(const std::string& name, const char* value) {
    if (value) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace ovtest
