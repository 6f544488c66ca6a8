// Platform-specific: the POSIX side of local_files.h.
#include "clientlib/auth/local_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clientlib/auth/digest.h"

namespace auth {
namespace {

// Closes a descriptor on every path out of a function.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ov::Result<std::string> readWholeFile(const std::string& path, int* errnoOut) {
    auto fail = [&](const char* op, int err) -> ov::Result<std::string> {
        if (errnoOut) *errnoOut = err;
        return systemError(op, path, err);
    };
    if (errnoOut) *errnoOut = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open", errno);
    FdCloser closer{fd};
    std::string bytes;
    struct stat st {};
    // The size is only a hint (files in /proc report 0); read until end of file.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read", errno);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

ov::Status readRegularFileInPieces(const std::string& path, std::uint64_t maxBytes, const FilePieces& take) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    // It changes nothing for the regular files that get past the check below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return systemError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return ov::Error("不是普通文件: " + path);
    const auto tooLarge = [&] {
        const bool whole = maxBytes % (1u << 20) == 0 && maxBytes > 0;
        return ov::Error("文件过大（上限 " +
                         (whole ? std::to_string(maxBytes >> 20) + " MiB" : std::to_string(maxBytes) + " 字节") + "）: " + path);
    };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();
    take(std::string_view(), static_cast<std::uint64_t>(st.st_size));
    std::uint64_t done = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", path, errno);
        }
        if (n == 0) break;
        if (done + static_cast<std::uint64_t>(n) > maxBytes) return tooLarge();
        done += static_cast<std::uint64_t>(n);
        take(std::string_view(buf, static_cast<std::size_t>(n)), 0);
    }
    return std::nullopt;
}



ov::Status writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return systemError("open", path, errno);
    FdCloser closer{fd};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    closer.fd = -1;
    // A delayed write error (full disk on some file systems) shows up here.
    if (::close(fd) != 0) return systemError("close", path, errno);
    return std::nullopt;
}

ov::Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    // The new content goes into a file of its own in the same directory and
    // replaces the old one by a rename: a reader (or the next start after a
    // crash) sees the old file or the new one, never a part of either.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return systemError("open", temp, errno);
    FdCloser closer{fd};
    const auto fail = [&temp](const char* op, int err) {
        ::unlink(temp.c_str());
        return systemError(op, temp, err);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
    // On the disk before the rename, so a power cut cannot leave the name
    // pointing at an empty file.
    if (::fsync(fd) != 0) return fail("fsync", errno);
    closer.fd = -1;
    if (::close(fd) != 0) return fail("close", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename", errno);
    return std::nullopt;
}

ov::Result<bool> createNewFile(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    return systemError("open", path, errno);
}

ov::Status ensurePrivateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return systemError("打开", path, errno);
    int rc = ::fchmod(fd, 0600);
    int err = errno;
    ::close(fd);
    if (rc != 0) return systemError("设置权限", path, err);
    return std::nullopt;
}

std::string userHomeDir() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string userDocumentsDir() { return {}; }

ov::Status moveReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename", to, errno);
    return std::nullopt;
}

ov::Result<bool> isDirectory(const std::string& path, int* errnoOut) {
    if (errnoOut) *errnoOut = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errnoOut) *errnoOut = errno;
        return systemError("stat", path, errno);
    }
    return S_ISDIR(st.st_mode);
}

ov::Result<std::vector<std::string>> listNonFolderNames(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return systemError("open", dir, errno);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::lstat((std::filesystem::path(dir) / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir) names.push_back(std::move(name));
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return systemError("readdir", dir, err);
    return names;
}

// The directory itself is flocked, which leaves no lock file behind.
DirLock::DirLock(const std::string& dir) : handle_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (handle_ >= 0) {
        while (::flock(static_cast<int>(handle_), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

DirLock::~DirLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

ov::Status makeDirs(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return systemError("mkdir", path, ENOTDIR);
    }
    std::filesystem::path p(path);
    // Trailing separators would make the parent of "a/b/" be "a/b".
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    auto parent = p.parent_path();
    if (!parent.empty() && parent != p) {
        if (auto err = makeDirs(parent.string(), mode)) return err;
    }
    if (::mkdir(p.c_str(), mode) != 0) {
        int err = errno;
        // Another thread or process may have made it in the meantime.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
        return systemError("mkdir", path, err);
    }
    return std::nullopt;
}

ov::Result<std::string> userConfigDir() {
    // Relative values are invalid by the XDG base-directory rules and ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return (std::filesystem::path(home) / ".config").string();
    return ov::Error("未设置 $XDG_CONFIG_HOME 或 $HOME 环境变量");
}

ov::Result<std::string> userDataDir() {
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rule: a relative value is ignored.
    if (xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return ov::Error("未设置 $XDG_DATA_HOME 或 $HOME 环境变量");
        data = std::string(home) + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    return data;
}

}  // namespace auth

namespace auth {

FileHandle::~FileHandle() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

ov::Status FileHandle::openForReading(const std::string& path) {
    path_ = path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    handle_ = fd;
    return std::nullopt;
}

ov::Status FileHandle::createForWriting(const std::string& path) {
    path_ = path;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return systemError("open", path, errno);
    handle_ = fd;
    return std::nullopt;
}

ov::Result<std::size_t> FileHandle::readSome(char* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return systemError("read", path_, errno);
    }
}

ov::Status FileHandle::writeAll(const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(static_cast<int>(handle_), data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path_, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

ov::Status FileHandle::close() {
    if (handle_ == -1) return std::nullopt;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0) return systemError("close", path_, errno);
    return std::nullopt;
}

}  // namespace auth

namespace auth {
namespace {

std::string patternIn(const std::string& parent, const std::string& name) {
    return parent + (parent.ends_with('/') ? "" : "/") + name;
}

}  // namespace

ov::Result<std::string> makeTempDir(const std::string& parent, const std::string& prefix) {
    std::string pattern = patternIn(parent, prefix + "XXXXXX");
    std::string path = pattern;
    if (!::mkdtemp(path.data())) return systemError("mkdtemp", pattern, errno);
    return path;
}

ov::Result<std::string> makeTempFile(const std::string& parent, const std::string& prefix, const std::string& suffix) {
    std::string pattern = patternIn(parent, prefix + "XXXXXX" + suffix);
    std::string path = pattern;
    int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return systemError("mkstemps", pattern, errno);
    ::close(fd);
    return path;
}

}  // namespace auth
