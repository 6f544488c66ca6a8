#include "app/arg_dispatch.h"

std::optional<HelperArgs> helperModeArgs(const std::vector<std::string>& argv) {
    if (argv.size() < 5 || argv[1] != "--install-update") return std::nullopt;
    return HelperArgs{argv[2], argv[3], argv[4]};
}
