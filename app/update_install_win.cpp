// Platform-specific: the Windows side of update_install.h, with the steps
// the update takes there: the new version is an ".exe" (or the first ".exe"
// in a zip, in the walk order); the running program is moved aside to
// "<name>.old" (Windows lets a running program's file be renamed, not
// overwritten), the new one is copied to its name and started; if it cannot
// be started, the old one is moved back.
#include "app/update_install.h"
#include "app/spawn_win.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "clientlib/auth/bundle_platform.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "build_config.h"
#include "clientlib/auth/win_text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 65536;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Forward slashes throughout, so the portable path cleaning applies.
std::string slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Names of a folder's entries in byte order of their UTF-8 text.
ov::Result<std::vector<std::string>> sortedEntries(const std::string& dir) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(auth::pathOf(dir), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(auth::textOf(it->path().filename()));
    if (ec) return ov::Error("open " + dir + ": " + ec.message());
    std::sort(names.begin(), names.end());
    return names;
}

bool isFolder(const std::string& path) {
    const DWORD attrs = ::GetFileAttributesW(auth::widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// The first file whose name ends in ".exe" (any case), folders walked in
// byte order of their names, a folder's entries before the next one's.
std::optional<std::string> firstExecutable(const std::string& root) {
    auto names = sortedEntries(root);
    if (!names) return std::nullopt;
    for (const auto& name : *names) {
        const std::string path = root + "/" + name;
        if (isFolder(path)) {
            if (auto found = firstExecutable(path)) return found;
        } else if (lower(name).ends_with(".exe")) {
            return path;
        }
    }
    return std::nullopt;
}

namespace {

// A program Windows can load starts with the "MZ" of its DOS header; any
// other file (an HTML error page, an empty file) is refused before the
// installed program is touched.
bool isRunnableImage(const std::string& path) {
    if (!lower(path).ends_with(".exe")) return false;
    auth::FileHandle file;
    if (file.openForReading(path)) return false;
    char head[2] = {};
    auto n = file.readSome(head, sizeof head);
    return n && *n == 2 && head[0] == 'M' && head[1] == 'Z';
}

// Starts a program without waiting for it and without handing it any of
// this process's handles.
ov::Status spawnDetached(const std::vector<std::string>& argv, const std::string& workingDir) {
    app::WinSpawn spawn;
    spawn.workingDir = workingDir;
    spawn.flags = CREATE_NEW_PROCESS_GROUP;
    auto process = app::startWindowsProcess(argv, spawn);
    if (!process) return process.error();
    ::CloseHandle(process->hThread);
    ::CloseHandle(process->hProcess);
    return std::nullopt;
}

bool moveReplacing(const std::string& from, const std::string& to) {
    return ::MoveFileExW(auth::widen(from).c_str(), auth::widen(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Copies src to a new file dst (which must not exist), flushed to disk.
ov::Status copyNew(const std::string& src, const std::string& dst) {
    auth::FileHandle in;
    if (auto err = in.openForReading(src)) return ov::Error::wrap("打开源文件失败", *err);
    HANDLE out = ::CreateFileW(auth::widen(dst).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return ov::Error::wrap("创建目标文件失败", auth::win32Error("open", dst, ::GetLastError()));
    const auto failed = [&](const ov::Error& err) {
        ::CloseHandle(out);
        ::DeleteFileW(auth::widen(dst).c_str());
        return ov::Error::wrap("复制文件内容失败", err);
    };
    std::vector<char> buf(kCopyBufferSize);
    for (;;) {
        auto n = in.readSome(buf.data(), buf.size());
        if (!n) return failed(n.error());
        if (*n == 0) break;
        DWORD written = 0;
        if (!::WriteFile(out, buf.data(), static_cast<DWORD>(*n), &written, nullptr) || written != *n)
            return failed(auth::win32Error("write", dst, ::GetLastError()));
    }
    if (!::FlushFileBuffers(out)) return failed(auth::win32Error("fsync", dst, ::GetLastError()));
    ::CloseHandle(out);
    return std::nullopt;
}

}  // namespace

ov::Result<std::string> runningExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return auth::win32Error("GetModuleFileName", "", ::GetLastError());
        if (n < buf.size()) return auth::narrow(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

ov::Status removeAll(const std::string& path) {
    std::error_code ec;
    fs::remove_all(auth::pathOf(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return ov::Error("remove " + path + ": " + ec.message());
    return std::nullopt;
}

ov::Status copyFile(const std::string& src, const std::string& dst) {
    auth::FileHandle in;
    if (auto err = in.openForReading(src)) return ov::Error::wrap("打开源文件失败", *err);
    auth::FileHandle out;
    if (auto err = out.createForWriting(dst)) return ov::Error::wrap("创建目标文件失败", *err);
    std::vector<char> buf(kCopyBufferSize);
    for (;;) {
        auto n = in.readSome(buf.data(), buf.size());
        if (!n) return ov::Error::wrap("复制文件内容失败", n.error());
        if (*n == 0) break;
        if (auto err = out.writeAll(buf.data(), *n)) return ov::Error::wrap("复制文件内容失败", *err);
    }
    if (auto err = out.close()) return ov::Error::wrap("复制文件内容失败", *err);
    return std::nullopt;
}

ov::Status copyDir(const std::string& src, const std::string& dst) {
    if (!isFolder(src)) return copyFile(src, dst);
    if (auto err = auth::makeDirs(dst)) return err;
    auto names = sortedEntries(src);
    if (!names) return names.error();
    for (const auto& name : *names) {
        if (auto err = copyDir(src + "/" + name, dst + "/" + name)) return err;
    }
    return std::nullopt;
}

ov::Status extractZip(const std::string& archive, const std::string& destDir) {
    // libzip takes the archive's name as UTF-8 and opens it with a wide call.
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!za) return ov::Error(auth::libzipErrorText(code));
    struct ArchiveCloser {
        zip_t* za;
        ~ArchiveCloser() { zip_discard(za); }
    } closer{za};

    const std::string dest = cleanPath(slashed(destDir));
    const std::string destPrefix = dest + "/";
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, 0);
        if (!raw) return ov::Error(zip_strerror(za));
        const std::string rawName = raw;
        const std::string name = cleanZipEntryName(rawName);
        // Drive letters and "..": a name must stay a relative path inside.
        if (name.find("..") != std::string::npos || name.find(':') != std::string::npos) continue;
        const std::string target = cleanPath(dest + "/" + name);
        if (target != dest && target.rfind(destPrefix, 0) != 0) continue;
        if (!rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\')) {
            if (auto err = auth::makeDirs(target)) return err;
            continue;
        }
        if (auto err = auth::makeDirs(parentOf(target))) return err;
        zip_file_t* zf = zip_fopen_index(za, index, 0);
        if (!zf) return ov::Error(zip_strerror(za));
        struct EntryCloser {
            zip_file_t* f;
            ~EntryCloser() { zip_fclose(f); }
        } entryCloser{zf};
        auth::FileHandle out;
        if (auto err = out.createForWriting(target)) return err;
        std::vector<char> buf(kCopyBufferSize);
        for (;;) {
            zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
            if (n < 0) return ov::Error(zip_file_strerror(zf));
            if (n == 0) break;
            if (auto err = out.writeAll(buf.data(), static_cast<std::size_t>(n))) return err;
        }
        if (auto err = out.close()) return err;
    }
    return std::nullopt;
}

// Platform-specific: the Windows program is installed per user (the
// installer puts it under %LocalAppData%\Programs), so the running program's
// own file is the one to replace; there is no per-user copy.
ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir) {
    auto exe = runningExecutablePath();
    if (!exe) return ov::Error::wrap("获取程序路径失败", exe.error());
    return applyUpdateWindows(packagePath, workDir, *exe);
}

ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir,
                              const std::string& installedExecutable, const InstallStepHook& afterStep) {
    auto stepDone = [&](const char* step) {
        if (afterStep) afterStep(step);
    };
    std::error_code ec;
    fs::path absolute = fs::absolute(auth::pathOf(installedExecutable), ec);
    if (ec) return ov::Error::wrap("解析程序路径失败", "abs " + installedExecutable + ": " + ec.message());
    const std::string installed = slashed(auth::textOf(absolute.lexically_normal()));
    const std::string installDir = parentOf(installed);

    auto packaged = packagedExecutable(packagePath, workDir);
    if (!packaged) return packaged.error();
    const std::string newExecutable = *packaged;
    if (!isRunnableImage(newExecutable)) return ov::Error("更新包格式不正确，预期 .exe 文件");

    // The running program moves aside to "<name>.old" (replacing the backup
    // of an earlier update), the new one is copied to its name.
    const std::string backup = installed + ".old";
    const bool replacing = ::GetFileAttributesW(auth::widen(installed).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (replacing && !moveReplacing(installed, backup))
        return ov::Error::wrap("重命名当前程序文件失败", auth::win32Error("rename", installed, ::GetLastError()));
    stepDone("backup");
    const auto putBack = [&] {
        ::DeleteFileW(auth::widen(installed).c_str());
        if (replacing) moveReplacing(backup, installed);
    };
    if (auto err = copyNew(newExecutable, installed)) {
        putBack();
        return ov::Error::wrap("复制新版本文件失败", *err);
    }
    stepDone("replace");

    removeAll(workDir);
    stepDone("remove work");

    if (auto err = spawnDetached({installed}, installDir)) {
        putBack();
        return ov::Error::wrap("启动新版本失败", *err);
    }
    stepDone("start");
    return std::nullopt;
}

// Platform-specific: the shell's "open" stands in for macOS's /usr/bin/open.
ov::Status openForUser(const std::string& path) {
#if OV_TEST_BUILD
    // Test builds: the helper-mode tests have the opening written down
    // instead of an Explorer window started under Wine.
    if (const wchar_t* record = ::_wgetenv(L"OV_TEST_OPEN_RECORD"); record && *record) {
        std::ofstream(std::filesystem::path(record), std::ios::app | std::ios::binary) << path << '\n';
        return std::nullopt;
    }
#endif
    const auto opened = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", auth::widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened <= 32) return ov::Error("open " + path + ": ShellExecute " + std::to_string(opened));
    return std::nullopt;
}
