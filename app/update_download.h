#pragma once
// Downloading and checking an update package.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "clientlib/auth/error.h"

namespace shell {
class Context;
}

// (bytes received so far, bytes announced by the server)
using DownloadProgress = std::function<void(std::int64_t done, std::int64_t total)>;

struct DownloadOptions {
    // A download that receives no byte for this long is given up: a server
    // or a network that stalls must not hold the update (and every retry,
    // refused while it runs) for ever. Tests shorten it.
    std::chrono::seconds stallTimeout{60};
    // Set by the shut-down step; the transfer stops within about a second.
    const std::atomic<bool>* cancel = nullptr;
};

inline constexpr const char* kDownloadCancelledMessage = "下载已取消";

// Downloads url into workDir with a client of its own (no overall time-out,
// at most 10 redirects). The file is named after the last element of the
// URL's decoded path, "update" when there is none. progress is called for
// every piece of body received, and only when the server announced a length.
// ctx is accepted for symmetry with the other steps; the request is not tied to it.
ov::Result<std::string> downloadUpdateFile(shell::Context* ctx, const std::string& url, const std::string& workDir,
                                           const DownloadProgress& progress, const DownloadOptions& options = {});

// Streams the file through SHA-256 and compares with expected (trimmed,
// any letter case). An empty expected digest never matches.
ov::Status verifyFileSHA256(const std::string& path, const std::string& expected);

// "1023 B", "2 KB", "1.0 MB".
std::string formatFileSize(std::int64_t bytes);
