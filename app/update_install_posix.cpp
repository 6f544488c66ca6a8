// Platform-specific: the POSIX side of update_install.h.
#include "app/update_install.h"
#include "app/spawn_posix.h"

#include "app/per_user_copy.h"
#include "clientlib/auth/bundle_platform.h"
#include "clientlib/auth/causes.h"
#include "clientlib/auth/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kCopyBufferSize = 65536;

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

ov::Status writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return auth::systemError("write", path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// Names of a directory's entries in byte order ("." and ".." left out).
ov::Result<std::vector<std::string>> sortedEntries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return auth::systemError("open", dir, errno);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return auth::systemError("readdir", dir, err);
    // std::string compares as unsigned bytes: "B" sorts before "app".
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace

// Platform-specific: the Linux stand-in for "ends in .exe". A file counts when
// it carries an execute permission bit; its name plays no part, so a
// "setup.exe" without one is passed over and a "tool" with one is taken.
std::optional<std::string> firstExecutable(const std::string& root) {
    bool stop = false;
    std::optional<std::string> found;
    auto visit = [&](auto& self, const std::string& path) -> void {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            stop = true;  // an error ends the walk
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            if ((st.st_mode & 0111) != 0) {
                found = path;
                stop = true;
            }
            return;
        }
        auto names = sortedEntries(path);
        if (!names) {
            stop = true;
            return;
        }
        for (const auto& name : *names) {
            self(self, joinPath(path, name));
            if (stop) return;
        }
    };
    visit(visit, root);
    return found;
}

namespace {

// Platform-specific: the Linux stand-in for the format check of the new
// executable. It must be something the kernel runs directly: an ELF image or
// a script with a "#!" line. Anything else (an archive of another kind, a
// page of HTML, an empty file) is refused before the installed file is touched.
bool isRunnableImage(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Fd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char head[4] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    if (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a directory's entries (a rename lives there). Best effort: some
// file systems refuse fsync on a directory.
void syncDir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies src into a new file made from the mkstemp pattern, runnable (0755)
// and flushed to disk; gives its path. On failure nothing is left behind.
// The texts are copyFile's.
ov::Result<std::string> writeBeside(const std::string& src, const std::string& pattern,
                                    const std::function<void()>& created = {}) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ov::Error::wrap("打开源文件失败", auth::systemError("open", src, errno));
    Fd inCloser(in);
    std::string path = pattern;
    int out = ::mkstemp(path.data());
    if (out < 0) return ov::Error::wrap("创建目标文件失败", auth::systemError("mkstemp", pattern, errno));
    Fd outCloser(out);
    if (created) created();
    auto failed = [&](const ov::Error& err) -> ov::Error {
        ::unlink(path.c_str());
        return ov::Error::wrap("复制文件内容失败", err);
    };
    std::vector<char> buf(kCopyBufferSize);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(auth::systemError("read", src, errno));
        }
        if (n == 0) break;
        if (auto err = writeAll(out, buf.data(), static_cast<std::size_t>(n), path)) return failed(*err);
    }
    if (::fchmod(out, 0755) != 0) return failed(auth::systemError("chmod", path, errno));
    if (::fsync(out) != 0) return failed(auth::systemError("fsync", path, errno));
    return path;
}

// Makes backup a second name of installed: a hard link, else a flushed copy,
// under a temporary name first and then renamed over backup.
ov::Status keepBackup(const std::string& installed, const std::string& pattern, const std::string& backup) {
    std::string temp;
    for (int attempt = 0; attempt < 16 && temp.empty(); ++attempt) {
        std::string candidate = pattern;
        int fd = ::mkstemp(candidate.data());
        if (fd < 0) return auth::systemError("mkstemp", pattern, errno);
        ::close(fd);
        ::unlink(candidate.c_str());
        if (::link(installed.c_str(), candidate.c_str()) == 0) {
            temp = candidate;
        } else if (errno != EEXIST) {
            // No hard links here (or not allowed): copy instead.
            auto copy = writeBeside(installed, pattern);
            if (!copy) return copy.error();
            temp = *copy;
        }
    }
    if (temp.empty()) return auth::systemError("link", installed, EEXIST);
    if (::rename(temp.c_str(), backup.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return auth::systemError("rename", backup, err);
    }
    return std::nullopt;
}


// Starts a program without waiting for it; stdio goes to the null device
// when quiet.
ov::Status spawnDetached(const std::vector<std::string>& argv, const std::string& workingDir, bool quiet,
                         bool searchPath) {
    app::SpawnSetup setup;
    if (quiet) setup.in = setup.out = setup.err = app::SpawnSetup::kNullDevice;
    setup.workingDir = workingDir;
    setup.searchPath = searchPath;
    auto pid = app::spawnProgram(argv, setup);
    if (!pid) return pid.error();
    return std::nullopt;
}

// Permission bits a zip entry records, and whether it says "directory".
struct EntryMode {
    mode_t perm = 0666;
    bool dir = false;
};

EntryMode entryMode(zip_t* za, zip_uint64_t index, const std::string& rawName) {
    EntryMode m;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) == 0) {
        if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
            mode_t unixMode = attr >> 16;
            m.perm = unixMode & 0777;
            m.dir = S_ISDIR(unixMode);
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_MVS ||
                   opsys == ZIP_OPSYS_VFAT) {
            // MS-DOS attributes: 0x10 directory, 0x01 read-only; never executable.
            m.dir = (attr & 0x10) != 0;
            m.perm = (attr & 0x01) != 0 ? 0444 : 0666;
        }
    }
    if (!rawName.empty() && rawName.back() == '/') m.dir = true;
    return m;
}

ov::Status extractEntry(zip_t* za, zip_uint64_t index, const std::string& target, mode_t perm) {
    if (auto err = auth::makeDirs(parentOf(target))) return err;
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) return ov::Error(auth::withDetail(auth::zipCauseText(zip_error_code_zip(zip_get_error(za))), zip_strerror(za)));
    struct EntryCloser {
        zip_file_t* f;
        ~EntryCloser() { zip_fclose(f); }
    } entryCloser{zf};
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
    if (fd < 0) return auth::systemError("open", target, errno);
    Fd fileCloser(fd);
    std::vector<char> buf(kCopyBufferSize);
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) return ov::Error(zip_file_strerror(zf));
        if (n == 0) break;
        if (auto err = writeAll(fd, buf.data(), static_cast<std::size_t>(n), target)) return err;
    }
    return std::nullopt;
}

ov::Status copyTree(const std::string& src, const std::string& dst) {
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return auth::systemError("lstat", src, errno);
    if (S_ISDIR(st.st_mode)) {
        if (auto err = auth::makeDirs(dst)) return err;
        auto names = sortedEntries(src);
        if (!names) return names.error();
        for (const auto& name : *names) {
            if (auto err = copyTree(joinPath(src, name), joinPath(dst, name))) return err;
        }
        return std::nullopt;
    }
    if (auto err = copyFile(src, dst)) return err;
    // Platform-specific: copyFile drops the mode, which on Linux would leave
    // the copied application's programs unrunnable; carry the execute bit over.
    if ((st.st_mode & 0111) != 0 && ::chmod(dst.c_str(), 0755) != 0) return auth::systemError("chmod", dst, errno);
    return std::nullopt;
}

}  // namespace

ov::Result<std::string> runningExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return auth::systemError("readlink", "/proc/self/exe", errno);
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

ov::Status removeAll(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return auth::systemError("lstat", path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return auth::systemError("unlink", path, errno);
        return std::nullopt;
    }
    auto names = sortedEntries(path);
    if (!names) return names.error();
    for (const auto& name : *names) {
        if (auto err = removeAll(joinPath(path, name))) return err;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return auth::systemError("rmdir", path, errno);
    return std::nullopt;
}

ov::Status copyFile(const std::string& src, const std::string& dst) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ov::Error::wrap("打开源文件失败", auth::systemError("open", src, errno));
    Fd inCloser(in);
    int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return ov::Error::wrap("创建目标文件失败", auth::systemError("open", dst, errno));
    Fd outCloser(out);
    std::vector<char> buf(kCopyBufferSize);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ov::Error::wrap("复制文件内容失败", auth::systemError("read", src, errno));
        }
        if (n == 0) break;
        if (auto err = writeAll(out, buf.data(), static_cast<std::size_t>(n), dst)) {
            return ov::Error::wrap("复制文件内容失败", *err);
        }
    }
    return std::nullopt;
}

ov::Status copyDir(const std::string& src, const std::string& dst) { return copyTree(src, dst); }

ov::Status extractZip(const std::string& archive, const std::string& destDir) {
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!za) return ov::Error(auth::libzipErrorText(code));
    struct ArchiveCloser {
        zip_t* za;
        ~ArchiveCloser() { zip_discard(za); }  // read-only: nothing to write back
    } closer{za};

    const std::string dest = cleanPath(destDir);
    const std::string destPrefix = dest == "/" ? dest : dest + "/";
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (!raw) return ov::Error(auth::withDetail(auth::zipCauseText(zip_error_code_zip(zip_get_error(za))), zip_strerror(za)));
        const std::string rawName = raw;
        const std::string name = cleanZipEntryName(rawName);
        // Also drops names that merely hold two dots in a row ("setup..exe"):
        // the rule is kept simple on purpose.
        if (name.find("..") != std::string::npos) continue;
        const std::string target = cleanPath(dest + "/" + name);
        if (target != dest && target.rfind(destPrefix, 0) != 0) continue;

        EntryMode mode = entryMode(za, index, rawName);
        if (mode.dir) {
            if (auto err = auth::makeDirs(target)) return err;
            continue;
        }
        if (auto err = extractEntry(za, index, target, mode.perm)) return err;
    }
    return std::nullopt;
}

ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir) {
    auto exe = runningExecutablePath();
    if (!exe) return ov::Error::wrap("获取程序路径失败", exe.error());
    // A program the user cannot write (a packaged install) is updated into
    // the user's own copy, with the same steps; see per_user_copy.h.
    auto target = updateTargetFor(*exe);
    if (!target) return ov::Error::wrap("获取程序路径失败", target.error());
    return applyUpdateWindows(packagePath, workDir, *target);
}

ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir,
                              const std::string& installedExecutable, const InstallStepHook& afterStep) {
    auto stepDone = [&](const char* step) {
        if (afterStep) afterStep(step);
    };
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(installedExecutable, ec);
    if (ec) return ov::Error::wrap("解析程序路径失败", "abs " + installedExecutable + ": " + ec.message());
    const std::string installed = cleanPath(absolute.string());
    const std::string installDir = parentOf(installed);

    auto packaged = packagedExecutable(packagePath, workDir);
    if (!packaged) return packaged.error();
    const std::string newExecutable = *packaged;
    if (!isRunnableImage(newExecutable)) return ov::Error("更新包格式不正确，预期 .exe 文件");

    // Every change below is one rename(2) over a whole, flushed file, so the
    // installed path holds a runnable program whatever moment the process (or
    // the machine) stops at: first the old program, then the new one.
    const std::string backup = installed + ".old";
    const std::string hidden = joinPath(installDir, "." + baseName(installed));

    auto fresh = writeBeside(newExecutable, hidden + ".new-XXXXXX", [&] { stepDone("create"); });
    if (!fresh) return ov::Error::wrap("复制新版本文件失败", fresh.error());
    const std::string newFile = *fresh;
    stepDone("write");

    // The backup is a second name for the installed file (a copy where the
    // file system has no hard links), put in place by a rename that replaces
    // the backup of an earlier update. A first per-user copy replaces nothing
    // and has no backup.
    struct stat st {};
    const bool replacing = ::lstat(installed.c_str(), &st) == 0;
    if (replacing) {
        if (auto err = keepBackup(installed, hidden + ".old-XXXXXX", backup)) {
            ::unlink(newFile.c_str());
            return ov::Error::wrap("重命名当前程序文件失败", *err);
        }
    }
    stepDone("backup");

    if (::rename(newFile.c_str(), installed.c_str()) != 0) {
        int err = errno;
        ::unlink(newFile.c_str());
        if (replacing) ::unlink(backup.c_str());
        return ov::Error::wrap("复制新版本文件失败", auth::systemError("rename", newFile, err));
    }
    syncDir(installDir);
    stepDone("replace");

    removeAll(workDir);
    stepDone("remove work");

    if (auto err = spawnDetached({installed}, installDir, /*quiet=*/true, /*searchPath=*/false)) {
        // The old program goes back over the new one in one step; no backup
        // remains. Without an old program the new one goes.
        if (replacing)
            ::rename(backup.c_str(), installed.c_str());
        else
            ::unlink(installed.c_str());
        syncDir(installDir);
        return ov::Error::wrap("启动新版本失败", *err);
    }
    stepDone("start");
    return std::nullopt;
}

// Platform-specific: xdg-open stands in for macOS's /usr/bin/open.
ov::Status openForUser(const std::string& path) {
    return spawnDetached({"xdg-open", path}, "", /*quiet=*/false, /*searchPath=*/true);
}
