#include "clientlib/auth/local_files.h"

#include <cstring>

#include "clientlib/auth/fs_path.h"

namespace auth {

ov::Error systemError(const std::string& op, const std::string& path, int err) {
    return ov::Error(op + " " + path + ": " + std::strerror(err));
}

std::string appConfigDir(const ClientConfig& cfg) {
    auto base = userConfigDir();
    if (!base) return cfg.ConfigDir;
    return textOf(pathOf(*base) / pathOf(cfg.ConfigDir));
}

}  // namespace auth
