#include "app/arg_dispatch.h"

#include <filesystem>

std::optional<HelperArgs> helperModeArgs(const std::vector<std::string>& argv) {
    if (argv.size() < 5 || argv[1] != "--install-update") return std::nullopt;
    return HelperArgs{argv[2], argv[3], argv[4]};
}

bool isVersionQuery(const std::vector<std::string>& argv) { return argv.size() == 2 && argv[1] == "--version"; }

std::vector<std::string> commandLineFiles(const std::vector<std::string>& argv) {
    std::vector<std::string> files;
    bool options = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (arg.empty() || (options && arg[0] == '-')) continue;
        std::error_code ec;
        auto absolute = std::filesystem::absolute(arg, ec);
        files.push_back(ec ? arg : absolute.lexically_normal().string());
    }
    return files;
}
