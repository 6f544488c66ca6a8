#include "app/save_location.h"

#include <filesystem>

#include "clientlib/auth/local_files.h"
#include "clientlib/auth/fs_path.h"

namespace app {

std::string resolveSaveDir(const std::string& targetDir, const SaveBases& bases) {
    namespace fs = std::filesystem;
    if (targetDir.empty()) return bases.defaultOutputDir;
    const fs::path target = auth::pathOf(targetDir);
    if (target.is_absolute()) return targetDir;
    for (const std::string& base : {bases.documentsDir, bases.homeDir}) {
        if (!base.empty() && auth::pathOf(base).is_absolute()) {
            return auth::textOf(auth::pathOf(base) / auth::pathOf(kSaveFolderName) / target);
        }
    }
    return targetDir;
}

std::string numberedName(const std::string& fileName, int n) {
    if (n < 2) return fileName;
    const auto dot = fileName.rfind('.');
    // A leading dot names a hidden file, not an extension.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? fileName.substr(0, dot) : fileName;
    const std::string extension = hasExtension ? fileName.substr(dot) : "";
    return stem + " (" + std::to_string(n) + ")" + extension;
}

ov::Result<std::string> claimFreePath(const std::string& dir, const std::string& fileName) {
    // Far more saves of one name a day than anyone makes; past it the folder
    // is full of copies and the user is told so rather than kept waiting.
    constexpr int kMaxCopies = 10000;
    for (int n = 1; n <= kMaxCopies; ++n) {
        const std::string path = auth::textOf((auth::pathOf(dir) / auth::pathOf(numberedName(fileName, n))).lexically_normal());
        auto created = auth::createNewFile(path);
        if (!created) return created.error();
        if (*created) return path;
    }
    return ov::Error("同名文件过多: " + fileName);
}

}  // namespace app
