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

// "--version" as the only argument: the program prints its version text and
// ends. A start-up also asks a per-user copy of the program this way.
bool isVersionQuery(const std::vector<std::string>& argv);

// "--help" (or "-h") anywhere before a "--": the program prints helpText and ends.
bool isHelpQuery(const std::vector<std::string>& argv);
std::string helpText(const std::string& version);

// Normal mode's files and folders: the arguments after the program, made
// absolute against the working directory. Arguments that begin with "-" are
// options and are ignored, except after a "--", which ends the options.
std::vector<std::string> commandLineFiles(const std::vector<std::string>& argv);
