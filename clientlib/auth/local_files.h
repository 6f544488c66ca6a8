#pragma once
// File-system steps shared by the client and the bound methods. Failures carry
// the system's text in the form "<operation> <path>: <strerror>".

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// Creates a directory with all missing parents; an existing directory is fine.
ov::Status makeDirs(const std::string& path, mode_t mode = 0755);

// The user's configuration directory: $XDG_CONFIG_HOME, else $HOME/.config.
// Platform-specific: %AppData% on Windows.
ov::Result<std::string> userConfigDir();

// The tool's own directory (cfg.ConfigDir) inside the user's configuration
// directory, or cfg.ConfigDir alone (relative to the working directory) when
// the system cannot tell the user's configuration directory.
std::string appConfigDir(const ClientConfig& cfg);

}  // namespace auth
