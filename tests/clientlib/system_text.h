#pragma once
// The text of a failed file-system step as the host writes it: the Chinese
// cause and the path, then the system's own words as the detail line.
#include <string>

namespace ovtest {

inline std::string systemText(const std::string& cause, const std::string& op, const std::string& path,
                              const std::string& systemWords) {
    return cause + ": " + path + "\n详情: " + op + " " + path + ": " + systemWords;
}

}  // namespace ovtest
