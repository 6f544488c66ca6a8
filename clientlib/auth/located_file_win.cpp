// Platform-specific: the Windows side of located_file.h.
#include "clientlib/auth/located_file.h"

#include <algorithm>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"

namespace auth {

ov::Result<LocatedPart> readLocatedFilePart(const SourceLocator& locator, std::uint64_t offset, std::uint64_t length,
                                            FileStamp*) {
    // Read through once: the digest checked over every byte, the part kept.
    FileHandle file;
    if (auto err = file.openForReading(locator.path)) return *err;
    LocatedPart part;
    Sha256 sha;
    std::uint64_t at = 0;
    std::string kept;
    char buf[65536];
    for (;;) {
        auto n = file.readSome(buf, sizeof buf);
        if (!n) return n.error();
        if (*n == 0) break;
        const std::string_view piece(buf, *n);
        sha.update(piece);
        const std::uint64_t end = length == 0 ? UINT64_MAX : offset + length;
        const std::uint64_t from = std::max(at, offset), to = std::min<std::uint64_t>(at + piece.size(), end);
        if (from < to) kept.append(piece.substr(from - at, to - from));
        at += piece.size();
        if (at > APIClient::kMaxInvoiceFileBytes) return ov::Error("文件已改变: " + locator.path);
    }
    if (sha.hex() != locator.sha256) return ov::Error("文件已改变: " + locator.path);
    part.total = at;
    part.offset = std::min(offset, at);
    part.bytes = std::move(kept);
    return part;
}

}  // namespace auth
