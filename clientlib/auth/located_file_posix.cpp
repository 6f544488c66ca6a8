// Platform-specific: the POSIX side of located_file.h.
#include "clientlib/auth/located_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"

namespace auth {

ov::Result<LocatedPart> readLocatedFilePart(const SourceLocator& locator, std::uint64_t offset, std::uint64_t length,
                                            FileStamp* checked) {
    struct stat st {};
    // One descriptor for the check and the part: a file renamed over the
    // path meanwhile cannot slip in between them.
    int fd = ::open(locator.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemError("open", locator.path, errno);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return systemError("stat", locator.path, errno);
    if (!S_ISREG(st.st_mode)) return ov::Error("open " + locator.path + ": 不是普通文件");
    const auto total = static_cast<std::uint64_t>(st.st_size);
    if (total > APIClient::kMaxInvoiceFileBytes) return ov::Error("文件已改变: " + locator.path);
    LocatedPart part;
    part.total = total;
    part.offset = std::min(offset, total);
    const bool whole = part.offset == 0 && (length == 0 || length >= total);
    const std::uint64_t wanted = whole ? 0 : length == 0 ? total - part.offset : std::min(length, total - part.offset);
    const FileStamp stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), total,
                          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    if (checked && *checked == stamp && !whole) {
        part.bytes.resize(static_cast<std::size_t>(wanted));
        std::uint64_t got = 0;
        while (got < wanted) {
            ssize_t n = ::pread(fd, part.bytes.data() + got, static_cast<std::size_t>(wanted - got),
                                static_cast<off_t>(part.offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return systemError("read", locator.path, errno);
            if (n == 0) return ov::Error("文件已改变: " + locator.path);
            got += static_cast<std::uint64_t>(n);
        }
        return part;
    }
    part.bytes.reserve(static_cast<std::size_t>(wanted));
    Sha256 sha;
    std::uint64_t at = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", locator.path, errno);
        }
        if (n == 0) break;
        const std::string_view piece(buf, static_cast<std::size_t>(n));
        sha.update(piece);
        // The part of this piece that falls in [offset, offset + wanted).
        const std::uint64_t from = std::max(at, part.offset), to = std::min(at + piece.size(), part.offset + wanted);
        if (from < to) part.bytes.append(piece.substr(from - at, to - from));
        at += piece.size();
        if (at > total) return ov::Error("文件已改变: " + locator.path);
    }
    if (sha.hex() != locator.sha256) return ov::Error("文件已改变: " + locator.path);
    if (checked) *checked = stamp;
    if (whole) {
        if (::lseek(fd, 0, SEEK_SET) != 0) return systemError("seek", locator.path, errno);
        // Opened without waiting for a writer; read now like any file.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        part.fd = fd;
        closer.fd = -1;
    }
    return part;
}

}  // namespace auth
