// The parts of per_user_copy.h that are the same on every platform.
#include "app/per_user_copy.h"

#include <filesystem>
#include <vector>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"

namespace {

constexpr const char* kProgramName = "omvex-invoice-print";
#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

}  // namespace

std::string programFolder(const std::string& path) {
#ifdef _WIN32
    auto slash = path.find_last_of("/\\");
#else
    auto slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isVersionText(const std::string& text) {
    if (text.empty() || text.size() > kMaxVersionText) return false;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

namespace {

std::string realPath(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(auth::pathOf(path), ec);
    return ec ? path : auth::textOf(canonical);
}

}  // namespace

ov::Result<std::string> perUserProgramPath() {
    auto data = auth::userDataDir();
    if (!data) return data.error();
    // The folder itself is also the web view's data folder (named after the
    // program): the program keeps to a folder of its own inside it.
    return *data + "/" + kProgramName + "/bin/" + kProgramName + kProgramSuffix;
}

ov::Result<std::string> updateTargetFor(const std::string& runningExecutable) {
    if (userCanReplace(runningExecutable)) return runningExecutable;
    auto copy = perUserProgramPath();
    if (!copy) return copy.error();
    if (auto err = auth::makeDirs(programFolder(*copy))) return ov::Error::wrap("创建用户程序目录失败", *err);
    return *copy;
}

std::optional<int> compareVersions(const std::string& a, const std::string& b) {
    if (!isVersionText(a) || !isVersionText(b)) return std::nullopt;
    auto parts = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            auto dot = text.find('.', start);
            std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            part.erase(0, std::min(part.find_first_not_of('0'), part.size()));  // "012" is 12
            out.push_back(part);
            if (dot == std::string::npos) return out;
            start = dot + 1;
        }
    };
    auto pa = parts(a);
    auto pb = parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::string x = i < pa.size() ? pa[i] : "";
        const std::string y = i < pb.size() ? pb[i] : "";
        // Numbers of any length: the longer is larger, else by digits.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> perUserCopyToRun(const std::string& self, const std::string& ownVersion,
                                            shell::Logger& logger, std::chrono::milliseconds timeout) {
    if (userCanReplace(self)) return std::nullopt;
    auto copy = perUserProgramPath();
    if (!copy) return std::nullopt;
    return chooseCopy(*copy, self, ownVersion, logger, timeout);
}

std::optional<std::string> chooseCopy(const std::string& copyPath, const std::string& self,
                                      const std::string& ownVersion, shell::Logger& logger,
                                      std::chrono::milliseconds timeout) {
    const std::string* copy = &copyPath;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(auth::pathOf(*copy), ec)) return std::nullopt;
    if (realPath(*copy) == realPath(self)) return std::nullopt;

    auto version = askVersion(*copy, timeout);
    if (!version) {
        const std::string aside = *copy + ".failed";
        if (auto err = auth::moveReplacing(*copy, aside); !err) {
            logger.error("用户目录中的新版本无法启动，已移到 " + aside + "，改用系统安装的版本: " +
                         version.error().message());
        } else {
            logger.error("用户目录中的新版本无法启动，也无法移开 (" + err->message() +
                         ")，改用系统安装的版本: " + version.error().message());
        }
        return std::nullopt;
    }
    auto order = compareVersions(*version, ownVersion);
    if (!order) return std::nullopt;  // this build's own version text is not a number
    if (*order > 0) return *copy;
    // The system's package has caught up: the copy will never run again.
    if (std::filesystem::remove(auth::pathOf(*copy), ec)) {
        logger.info("系统安装的版本 " + ownVersion + " 不比用户目录中的 " + *version + " 旧，已删除 " + *copy);
    }
    return std::nullopt;
}
