// Placeholder until the self-update work lands: refuses clearly.
#include "app/update_install.h"

#include <cstdlib>
#include <iostream>

ov::Status applyUpdateWindows(const std::string&, const std::string&) {
    return ov::Error("更新安装尚不可用");
}

void runUpdateHelper(const std::string&, const std::string&, const std::string&) {
    std::cerr << "更新助手模式尚不可用\n";
    std::exit(1);
}
