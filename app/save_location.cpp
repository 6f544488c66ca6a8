#include "app/save_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "clientlib/auth/local_files.h"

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
        const std::string path = (std::filesystem::path(dir) / numberedName(fileName, n)).lexically_normal().string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return auth::systemError("open", path, errno);
    }
    return ov::Error("同名文件过多: " + fileName);
}

}  // namespace app
