#include "clientlib/auth/bundle_platform.h"

#include <cerrno>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clientlib/auth/local_files.h"

namespace auth {

bool convertToUtf8(std::string_view raw, TextEncoding encoding, std::string& out) {
    iconv_t cd = ::iconv_open("UTF-8", encoding == TextEncoding::Utf8 ? "UTF-8" : "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    std::string in(raw);
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char buf[256];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf, static_cast<std::size_t>(outPtr - buf));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // Flush any shift state (none for these encodings, but iconv asks for it).
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf, static_cast<std::size_t>(outPtr - buf));
    }
    ::iconv_close(cd);
    return ok;
}

ov::Result<zip_t*> openArchiveFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return systemError("stat", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ov::Error("不是普通文件: " + path);
    }
    int code = 0;
    zip_t* za = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za && code == ZIP_ER_EXISTS && ::lseek(fd, 0, SEEK_SET) == 0) {
        // Two entries of one name (some archivers add a file again instead
        // of replacing it): the consistency check refuses the whole archive
        // for that, so it is opened without it and read entry by entry, by
        // index. Each entry's own header is still read when it is unpacked,
        // its CRC checked, and every count and size bounded as for any other.
        za = zip_fdopen(fd, ZIP_RDONLY, &code);
    }
    if (!za) {
        ::close(fd);  // zip_fdopen only takes the descriptor over when it succeeds
        return ov::Error(libzipErrorText(code));
    }
    return za;
}

}  // namespace auth
