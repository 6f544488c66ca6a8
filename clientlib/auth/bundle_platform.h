#pragma once
// The two steps of reading a bundle that differ per platform: opening the
// archive file (a FIFO or device refused without waiting on it) and turning
// an entry's raw name into UTF-8.
//
// Platform-specific: bundle_platform_posix.cpp (a descriptor, iconv) and
// bundle_platform_win.cpp (a wide-path handle, MultiByteToWideChar).

#include <string>
#include <string_view>
#include <zip.h>

#include "clientlib/auth/error.h"

namespace auth {

enum class TextEncoding { Utf8, Gb18030 };

// Converts `raw` from `encoding` to UTF-8; false when a byte sequence is not
// valid in `encoding`.
bool convertToUtf8(std::string_view raw, TextEncoding encoding, std::string& out);

// Opens a regular file read-only as an archive with its directory checked
// against the entries' own headers (ZIP_CHECKCONS); an archive that check
// refuses only for two entries of one name is opened without it.
ov::Result<zip_t*> openArchiveFile(const std::string& path);

// libzip's text for one of its error codes, as a Chinese cause with
// libzip's own words as its detail (causes.h).
std::string libzipErrorText(int code);

}  // namespace auth
