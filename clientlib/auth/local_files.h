#pragma once
// File-system steps shared by the client and the bound methods. Failures say
// the cause in Chinese, "<原因>: <path>", with the system's own text
// "<operation> <path>: <strerror>" kept as the detail line (causes.h).
//
// Platform-specific: local_files_posix.cpp and local_files_win.cpp. Paths are
// UTF-8 on both; Windows widens them at every call and maps its error codes
// onto the errno values named here, so callers and messages are the same.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/error.h"

namespace auth {

// "<op> <path>: <system text for err>".
ov::Error systemError(const std::string& op, const std::string& path, int err);

// Reads a whole file. When `errnoOut` is given it receives the failing errno
// (0 on success), so callers can tell "missing" from other failures.
ov::Result<std::string> readWholeFile(const std::string& path, int* errnoOut = nullptr);

// Reads a whole regular file of at most `maxBytes` bytes. Anything else (a
// FIFO, a device, a socket) is refused without waiting for a writer, and a
// larger file before a byte is read, so neither can block the caller or fill
// its memory. The size is checked again while reading: a file may grow.
ov::Result<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes);

// Opens a regular file of at most `maxBytes` (refused and limited like
// readRegularFile) and hands each piece read to `take`: first an empty piece
// with the file's size as the second argument, then the pieces with 0.
using FilePieces = std::function<void(std::string_view piece, std::uint64_t sizeHint)>;
ov::Status readRegularFileInPieces(const std::string& path, std::uint64_t maxBytes, const FilePieces& take);

// What a regular file held, read through once and never whole: its SHA-256,
// its size and its first `headBytes` bytes. Refused and limited like
// readRegularFile.
struct FileDigest {
    std::string sha256;
    std::uint64_t size = 0;
    std::string head;
};
ov::Result<FileDigest> digestRegularFile(const std::string& path, std::uint64_t maxBytes, std::size_t headBytes);

// Creates or truncates `path` and writes `bytes` to it; a new file gets `mode`.
ov::Status writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// that `path` holds either its old content or all of the new; mode `mode`.
ov::Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Renames `from` to `to`, replacing a file already there (rename(2); on
// Windows MoveFileExW, since its C runtime's rename refuses an existing
// target). Errors: "rename <to>: <system text>".
ov::Status moveReplacing(const std::string& from, const std::string& to);

// Creates `path` as a new empty file: true, or false when a file of that
// name exists already (nothing is touched then). A new file gets `mode`.
ov::Result<bool> createNewFile(const std::string& path, mode_t mode = 0644);

// Makes sure `path` is a file only its owner may read and write, creating it
// empty when missing; a symbolic link there is refused. (Windows: created
// when missing; a per-user folder's own access rules apply.) Errors:
// "打开 <path>: …", "设置权限 <path>: …".
ov::Status ensurePrivateFile(const std::string& path);

// Whether `path` names a folder (links followed). When `errnoOut` is given it
// receives the failing errno (0 on success).
ov::Result<bool> isDirectory(const std::string& path, int* errnoOut = nullptr);

// The names in `dir` other than folders, in no set order. Folders are told by
// the entry itself: a link to a folder is listed (reading it later fails).
ov::Result<std::vector<std::string>> listNonFolderNames(const std::string& dir);

// Holds an exclusive lock on a directory, between processes, for as long as
// it lives; no lock file is left behind. Where the system offers no such
// lock, it holds nothing (an in-process mutex still orders the threads).
class DirLock {
public:
    explicit DirLock(const std::string& dir);
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    std::intptr_t handle_;
};

// One file open for reading or for writing, closed when it goes. Failures
// read "<op> <path>: <system text>" with op "open", "read", "write" or "close".
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    ov::Status openForReading(const std::string& path);
    // Creates the file, or truncates it; a new file may be read and written
    // by everyone the umask allows.
    ov::Status createForWriting(const std::string& path);
    // Up to `size` bytes; 0 at the end of the file.
    ov::Result<std::size_t> readSome(char* buf, std::size_t size);
    ov::Status writeAll(const char* data, std::size_t size);
    // Reports a delayed write failure; a handle that is not open closes fine.
    ov::Status close();
    bool isOpen() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
    std::string path_;
};

// A new folder "<parent>/<prefix>XXXXXX", the X's made unique; gives its
// path. Errors: "mkdtemp <that pattern>: <system text>".
ov::Result<std::string> makeTempDir(const std::string& parent, const std::string& prefix);

// A new empty file "<parent>/<prefix>XXXXXX<suffix>", the X's made unique;
// gives its path. Errors: "mkstemps <that pattern>: <system text>".
ov::Result<std::string> makeTempFile(const std::string& parent, const std::string& prefix, const std::string& suffix);

// Creates a directory with all missing parents; an existing directory is fine.
ov::Status makeDirs(const std::string& path, mode_t mode = 0755);

// The user's configuration directory: $XDG_CONFIG_HOME, else $HOME/.config.
// Platform-specific: %AppData% on Windows (the APPDATA variable, else the
// Roaming AppData known folder).
ov::Result<std::string> userConfigDir();

// The user's data directory: $XDG_DATA_HOME, else $HOME/.local/share, without
// a trailing slash. Platform-specific: %LocalAppData% on Windows (the
// LOCALAPPDATA variable, else the Local AppData known folder).
ov::Result<std::string> userDataDir();

// The user's home folder: $HOME; on Windows %USERPROFILE% (else the Profile
// known folder). "" when the system cannot tell.
std::string userHomeDir();

// The user's documents folder as the system itself names it: on Windows the
// Documents known folder; "" elsewhere (the desktop shell names it there).
std::string userDocumentsDir();

// The tool's own directory (cfg.ConfigDir) inside the user's configuration
// directory, or cfg.ConfigDir alone (relative to the working directory) when
// the system cannot tell the user's configuration directory.
std::string appConfigDir(const ClientConfig& cfg);

}  // namespace auth
