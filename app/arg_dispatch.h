#pragma once
#include <optional>
#include <string>
#include <vector>

// The three directories of helper mode, in command-line order.
struct HelperArgs {
    std::string source;
    std::string target;
    std::string work;
};

// Helper mode when the list (program path first) has at least five entries and
// the second is exactly "--install-update"; otherwise normal mode (nullopt).
std::optional<HelperArgs> helperModeArgs(const std::vector<std::string>& argv);
