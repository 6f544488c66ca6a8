#pragma once
// Downloading and checking an update package.

#include <cstdint>
#include <functional>
#include <string>

#include "clientlib/auth/error.h"

namespace shell {
class Context;
}

// (bytes received so far, bytes announced by the server)
using DownloadProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Downloads url into workDir with a client of its own (no time-out, at most
// 10 redirects). The file is named after the last element of the URL's
// decoded path, "update" when there is none. progress is called for every
// piece of body received, and only when the server announced a length.
// ctx is accepted for symmetry with the other steps; the request is not tied to it.
ov::Result<std::string> downloadUpdateFile(shell::Context* ctx, const std::string& url, const std::string& workDir,
                                           const DownloadProgress& progress);

// Streams the file through SHA-256 and compares with expected (trimmed,
// any letter case). An empty expected digest never matches.
ov::Status verifyFileSHA256(const std::string& path, const std::string& expected);

// "1023 B", "2 KB", "1.0 MB".
std::string formatFileSize(std::int64_t bytes);
