#include "app/save_location.h"

#include <filesystem>

namespace app {

std::string resolveSaveDir(const std::string& targetDir, const SaveBases& bases) {
    namespace fs = std::filesystem;
    if (targetDir.empty()) return bases.defaultOutputDir;
    const fs::path target(targetDir);
    if (target.is_absolute()) return targetDir;
    for (const std::string& base : {bases.documentsDir, bases.homeDir}) {
        if (!base.empty() && fs::path(base).is_absolute()) {
            return (fs::path(base) / kSaveFolderName / target).string();
        }
    }
    return targetDir;
}

}  // namespace app
