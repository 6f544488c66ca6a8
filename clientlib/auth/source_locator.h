#pragma once
// Where an invoice file handed to the page came from, and what it held then:
// enough to read the same bytes again later (for a sheet plan that names the
// file instead of carrying it, for the source route, for a list restored
// after a restart) and to tell when the file is gone or holds other bytes.
//
// One record and one reader, so that a new kind of origin (a file inside an
// archive, say) is one more field here and one more branch in readLocated().

#include <compare>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"

namespace auth {

using Json = nlohmann::ordered_json;

struct SourceLocator {
    std::string path;    // the file on disk, as it was read
    std::string sha256;  // lower-case hex SHA-256 of the bytes read
    // For a file inside a bundle (ZIP) at `path`: its name in the archive,
    // as stored (bytes of whatever encoding the archive used); "" otherwise.
    std::string entry;
    // The entry's place in the archive's directory (-1: unknown), which tells
    // two entries of one name apart.
    std::int64_t entryIndex = -1;

    // Nothing to read again or check against.
    bool empty() const { return path.empty() || sha256.empty(); }
    // Every field takes part, so an id map keyed by locators needs no change
    // when a field is added.
    auto operator<=>(const SourceLocator&) const = default;
};

// The stored form, {"path", "sha256"}, with "entry" and "entryIndex" for a
// file inside a bundle. A path or entry name that is not UTF-8 is kept as
// its bytes too ("pathBytes", "entryBytes", base64), since JSON text cannot
// hold them; "path" and "entry" then hold it as shown (readableName()), and
// the bytes are what is read back.
Json toJson(const SourceLocator& locator);
// From the stored form; an error for anything but a complete record.
ov::Result<SourceLocator> sourceLocatorFromJson(const Json& json);

// The bytes the locator names, as they were read (an entry of a bundle is
// unpacked again, into memory only): "文件已不存在: <path>", "文件已改变:
// <path>" (the path as shown), or the system's (or the archive reader's) text when the file
// cannot be read.
ov::Result<std::string> readLocated(const SourceLocator& locator);

// A part of a located file: `bytes` from `offset` on, of a file of `total`
// bytes. Asked for by its first byte and its length (0: to the end). A whole
// file on disk comes as `fd` instead, open and at its start (the caller
// closes it), so that it is answered as it is read.
struct LocatedPart {
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    int fd = -1;
};

// What a file on disk looked like when its bytes were last found to be the
// located ones: a later read that finds it alike need not hash it again
// (a write changes its change time).
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    auto operator<=>(const FileStamp&) const = default;
};

// Reads `length` bytes (0: all there are) of what the locator names from
// `offset` on, after checking that the file still holds what was read
// (the same failures as readLocated). A file on disk is read through once to
// check it and is never held whole beyond the part asked for; an entry of a
// bundle is unpacked whole, within the bundle's limits. An offset past the
// end gives no bytes. With `checked`, a file on disk still as it was then is
// not hashed again, and one found to hold the located bytes leaves its stamp
// there (a range asked for piece by piece is checked once).
ov::Result<LocatedPart> readLocatedPart(const SourceLocator& locator, std::uint64_t offset, std::uint64_t length,
                                        FileStamp* checked = nullptr);

}  // namespace auth
