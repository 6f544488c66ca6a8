#pragma once
#include <string>
#include <vector>

namespace shell {
// The script injected before any page script: window.App and window.shell.
std::string bridgeScript(const std::vector<std::string>& methodNames);
}  // namespace shell
