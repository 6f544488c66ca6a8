// Platform-specific: the Windows side of local_files.h. Paths are widened at
// each call; error codes map onto the errno values the POSIX side reports.
#include "clientlib/auth/local_files.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <windows.h>
#include <shlobj.h>

#include "clientlib/auth/digest.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"

namespace auth {
namespace {

// Closes a handle on every path out of a function.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// Others may read, write, rename or delete the file while it is open, as a
// POSIX descriptor allows.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openHandleForReading(const std::string& path) {
    // BACKUP_SEMANTICS: a folder opens too, so that it is refused as "not a
    // regular file" below rather than with a bare "access denied".
    return ::CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Reads until end of file, at most `maxBytes` when given.
ov::Status readAll(HANDLE h, const std::string& path, std::string& bytes, const std::uint64_t* maxBytes,
                   const ov::Error* tooLarge) {
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return win32Error("read", path, ::GetLastError());
        if (n == 0) return std::nullopt;
        if (maxBytes && bytes.size() + n > *maxBytes) return *tooLarge;
        bytes.append(buf, n);
    }
}

ov::Status writeHandle(HANDLE h, const std::string& path, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) return win32Error("write", path, ::GetLastError());
        done += n;
    }
    return std::nullopt;
}

}  // namespace

ov::Result<std::string> readWholeFile(const std::string& path, int* errnoOut) {
    if (errnoOut) *errnoOut = 0;
    HANDLE h = openHandleForReading(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (errnoOut) *errnoOut = errnoOf(code);
        return win32Error("open", path, code);
    }
    HandleCloser closer{h};
    std::string bytes;
    if (auto err = readAll(h, path, bytes, nullptr, nullptr)) {
        if (errnoOut) *errnoOut = EIO;
        return *err;
    }
    return bytes;
}

ov::Status readRegularFileInPieces(const std::string& path, std::uint64_t maxBytes, const FilePieces& take) {
    HANDLE h = openHandleForReading(path);
    if (h == INVALID_HANDLE_VALUE) return win32Error("open", path, ::GetLastError());
    HandleCloser closer{h};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return win32Error("stat", path, ::GetLastError());
    // Pipes, consoles and devices are not FILE_TYPE_DISK.
    if (::GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ov::Error("不是普通文件: " + path);
    const bool whole = maxBytes % (1u << 20) == 0 && maxBytes > 0;
    const ov::Error tooLarge("文件过大（上限 " +
                             (whole ? std::to_string(maxBytes >> 20) + " MiB" : std::to_string(maxBytes) + " 字节") +
                             "）: " + path);
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > maxBytes) return tooLarge;
    take(std::string_view(), size);
    std::uint64_t done = 0;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return win32Error("read", path, ::GetLastError());
        if (n == 0) return std::nullopt;
        if (done + n > maxBytes) return tooLarge;
        done += n;
        take(std::string_view(buf, n), 0);
    }
}



// Platform-specific: Windows has no permission bits to give; `mode` is unused.
ov::Status writeWholeFile(const std::string& path, std::string_view bytes, mode_t) {
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32Error("open", path, ::GetLastError());
    HandleCloser closer{h};
    return writeHandle(h, path, bytes);
}

ov::Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t) {
    // As on POSIX: a file of its own beside the target, flushed, then moved
    // over it in one step, so a reader sees the old content or the new.
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string temp;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        temp = path + "." + sha256Hex(std::to_string(now.QuadPart) + std::to_string(::GetCurrentProcessId()) +
                                      std::to_string(attempt)).substr(0, 6);
        h = ::CreateFileW(widen(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return win32Error("open", temp, ::GetLastError());
    const auto fail = [&temp, &h](const char* op, DWORD code) {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        ::DeleteFileW(widen(temp).c_str());
        return win32Error(op, temp, code);
    };
    if (auto err = writeHandle(h, temp, bytes)) {
        ::CloseHandle(h);
        ::DeleteFileW(widen(temp).c_str());
        return err;
    }
    if (!::FlushFileBuffers(h)) return fail("fsync", ::GetLastError());
    ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(widen(temp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("rename", ::GetLastError());
    return std::nullopt;
}

ov::Result<bool> createNewFile(const std::string& path, mode_t) {
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return true;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    return win32Error("open", path, code);
}

ov::Status ensurePrivateFile(const std::string& path) {
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32Error("打开", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool link = ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    ::CloseHandle(h);
    if (link) return systemError("打开", path, ELOOP);
    return std::nullopt;
}

namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    std::string dir;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder))) dir = narrow(folder);
    ::CoTaskMemFree(folder);
    return dir;
}

}  // namespace

std::string userHomeDir() {
    if (const wchar_t* env = ::_wgetenv(L"USERPROFILE"); env && *env && std::filesystem::path(env).is_absolute())
        return narrow(env);
    return knownFolder(FOLDERID_Profile);
}

std::string userDocumentsDir() { return knownFolder(FOLDERID_Documents); }

ov::Status moveReplacing(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return win32Error("rename", to, ::GetLastError());
    return std::nullopt;
}

ov::Result<bool> isDirectory(const std::string& path, int* errnoOut) {
    if (errnoOut) *errnoOut = 0;
    const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (errnoOut) *errnoOut = errnoOf(code);
        return win32Error("stat", path, code);
    }
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ov::Result<std::vector<std::string>> listNonFolderNames(const std::string& dir) {
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileExW(widen(textOf(pathOf(dir) / "*")).c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return win32Error("open", dir, ::GetLastError());
    std::vector<std::string> names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // Platform-specific: a link to a folder carries the folder attribute
        // here, so it is left out where POSIX lists it.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        names.push_back(narrow(name));
    } while (::FindNextFileW(find, &entry));
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return win32Error("readdir", dir, code);
    return names;
}

// Platform-specific: Windows locks byte ranges of files, not folders, and a
// lock file would stay behind; a named mutex per folder (per user session)
// does the same job and is released by the system if the holder dies.
DirLock::DirLock(const std::string& dir) : handle_(0) {
    std::wstring name = L"Local\\omvex-dir-lock-";
    std::wstring folded = widen(textOf(std::filesystem::absolute(pathOf(dir)).lexically_normal()));
    ::CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    name += widen(sha256Hex(narrow(folded)).substr(0, 32));
    HANDLE m = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m) return;
    const DWORD got = ::WaitForSingleObject(m, INFINITE);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        ::CloseHandle(m);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(m);
}

DirLock::~DirLock() {
    if (!handle_) return;
    HANDLE m = reinterpret_cast<HANDLE>(handle_);
    ::ReleaseMutex(m);
    ::CloseHandle(m);
}

ov::Status makeDirs(const std::string& path, mode_t mode) {
    const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
        return systemError("mkdir", path, ENOTDIR);
    }
    std::filesystem::path p = pathOf(path);
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    auto parent = p.parent_path();
    if (!parent.empty() && parent != p && parent != p.root_path()) {
        if (auto err = makeDirs(textOf(parent), mode)) return err;
    }
    if (!::CreateDirectoryW(p.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        // Another thread or process may have made it in the meantime.
        const DWORD now = ::GetFileAttributesW(p.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
        return win32Error("mkdir", path, code);
    }
    return std::nullopt;
}

ov::Result<std::string> userConfigDir() {
    // %AppData% as the user's environment names it, else the known folder.
    if (const wchar_t* env = ::_wgetenv(L"APPDATA"); env && *env && std::filesystem::path(env).is_absolute())
        return narrow(env);
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
        ::CoTaskMemFree(folder);
        return ov::Error("无法确定 %AppData% 目录");
    }
    std::string dir = narrow(folder);
    ::CoTaskMemFree(folder);
    return dir;
}

ov::Result<std::string> userDataDir() {
    // %LocalAppData%: what a program keeps for this machine, beside its own copy.
    if (const wchar_t* env = ::_wgetenv(L"LOCALAPPDATA"); env && *env && std::filesystem::path(env).is_absolute())
        return narrow(env);
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
        ::CoTaskMemFree(folder);
        return ov::Error("无法确定 %LocalAppData% 目录");
    }
    std::string dir = narrow(folder);
    ::CoTaskMemFree(folder);
    return dir;
}

}  // namespace auth

namespace auth {

FileHandle::~FileHandle() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ov::Status FileHandle::openForReading(const std::string& path) {
    path_ = path;
    HANDLE h = openHandleForReading(path);
    if (h == INVALID_HANDLE_VALUE) return win32Error("open", path, ::GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return std::nullopt;
}

ov::Status FileHandle::createForWriting(const std::string& path) {
    path_ = path;
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32Error("open", path, ::GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return std::nullopt;
}

ov::Result<std::size_t> FileHandle::readSome(char* buf, std::size_t size) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, chunk, &n, nullptr)) {
        const DWORD code = ::GetLastError();
        // Platform-specific: a folder opens here (backup semantics) and
        // fails on the first read, which POSIX reports as EISDIR.
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return systemError("read", path_, EISDIR);
        return win32Error("read", path_, code);
    }
    return static_cast<std::size_t>(n);
}

ov::Status FileHandle::writeAll(const char* data, std::size_t size) {
    return writeHandle(reinterpret_cast<HANDLE>(handle_), path_, std::string_view(data, size));
}

ov::Status FileHandle::close() {
    if (handle_ == -1) return std::nullopt;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    if (!::CloseHandle(h)) return win32Error("close", path_, ::GetLastError());
    return std::nullopt;
}

}  // namespace auth

namespace auth {
namespace {

// Six random letters and digits in place of "XXXXXX".
std::string uniqueIn(const std::string& pattern) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 pick{std::random_device{}()};
    std::string path = pattern;
    const auto at = path.rfind("XXXXXX");
    for (std::size_t i = 0; i < 6; ++i) path[at + i] = kChars[pick() % (sizeof kChars - 1)];
    return path;
}

std::string patternIn(const std::string& parent, const std::string& name) {
    return parent + (parent.ends_with('/') || parent.ends_with('\\') ? "" : "/") + name;
}

}  // namespace

ov::Result<std::string> makeTempDir(const std::string& parent, const std::string& prefix) {
    const std::string pattern = patternIn(parent, prefix + "XXXXXX");
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 64 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        const std::string path = uniqueIn(pattern);
        if (::CreateDirectoryW(widen(path).c_str(), nullptr)) return path;
        code = ::GetLastError();
    }
    return win32Error("mkdtemp", pattern, code);
}

ov::Result<std::string> makeTempFile(const std::string& parent, const std::string& prefix, const std::string& suffix) {
    const std::string pattern = patternIn(parent, prefix + "XXXXXX" + suffix);
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 64 && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS); ++attempt) {
        const std::string path = uniqueIn(pattern);
        HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return path;
        }
        code = ::GetLastError();
    }
    return win32Error("mkstemps", pattern, code);
}

}  // namespace auth
