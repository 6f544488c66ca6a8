#include "clientlib/auth/local_files.h"

#include <cstring>

#include "clientlib/auth/text.h"
#include "clientlib/auth/causes.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/fs_path.h"

namespace auth {

ov::Error systemError(const std::string& op, const std::string& path, int err) {
    // The text is the user's: a name that is not UTF-8 is shown decoded.
    const std::string shown = readableName(path);
    return ov::Error(withDetail(systemCauseText(err) + ": " + shown, op + " " + shown + ": " + std::strerror(err)));
}

ov::Result<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes) {
    std::string bytes;
    auto status = readRegularFileInPieces(path, maxBytes, [&bytes](std::string_view piece, std::uint64_t sizeHint) {
        if (sizeHint) bytes.reserve(static_cast<std::size_t>(sizeHint));
        bytes.append(piece);
    });
    if (status) return *status;
    return bytes;
}

ov::Result<FileDigest> digestRegularFile(const std::string& path, std::uint64_t maxBytes, std::size_t headBytes) {
    FileDigest digest;
    Sha256 sha;
    auto status = readRegularFileInPieces(path, maxBytes, [&](std::string_view piece, std::uint64_t) {
        sha.update(piece);
        digest.size += piece.size();
        if (digest.head.size() < headBytes) digest.head.append(piece.substr(0, headBytes - digest.head.size()));
    });
    if (status) return *status;
    digest.sha256 = sha.hex();
    return digest;
}

std::string appConfigDir(const ClientConfig& cfg) {
    auto base = userConfigDir();
    if (!base) return cfg.ConfigDir;
    return textOf(pathOf(*base) / pathOf(cfg.ConfigDir));
}

}  // namespace auth
