#pragma once
// Invoice bundles: a ZIP archive (as the tax platform hands out, with the
// PDF, OFD and XML of each invoice) read like a folder. Entries are read
// into memory only: none is ever written to disk, so a hostile name cannot
// place a file anywhere. Every count and size has a limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/auth/error.h"

namespace auth {

struct BundleLimits {
    // Entries in the archive's directory, folders and skipped kinds included.
    std::size_t maxEntries = 5000;
    // One entry, as unpacked.
    std::uint64_t maxEntryBytes = std::uint64_t{64} << 20;
    // All accepted entries together, as unpacked.
    std::uint64_t maxTotalBytes = std::uint64_t{512} << 20;
};

struct BundleEntry {
    std::string path;     // the entry's name in the archive, decoded to UTF-8, "/" between folders
    std::string rawName;  // the name as stored, which finds the entry again
    std::string bytes;    // the unpacked content; empty when `error` is set
    std::string error;    // why this one entry could not be read ("" when it was)
    std::int64_t index = -1;  // its place in the archive's directory
};

// The base name of an entry path ("发票/a.pdf" -> "a.pdf").
std::string bundleBaseName(std::string_view path);

// Whether a base name is a bundle's (".zip", any letter case): read like a
// folder where it is dropped or named; inside a bundle, listed with an
// error and never opened.
bool isBundleName(std::string_view baseName);

// An entry name as stored (bytes of unknown encoding) as text to show, as
// readableName() shows a file name (UTF-8, else GBK, else its other bytes
// as "\xAB"), with backslashes as "/".
std::string decodeBundleName(std::string_view raw);

// The entries of the archive at `path` whose decoded base name `accepted`
// takes, in the archive's order, folders walked (an archive is flat: its
// folders are parts of the names); the second entry of one path comes as
// "a (2).pdf", and so on. Fails as a whole, with the cause, when the
// archive cannot be opened or is damaged, holds more entries than allowed, or
// its accepted entries would unpack to more than allowed; an entry that
// cannot be read on its own (too large, encrypted, damaged data) comes back
// with its `error` and the rest go on. With `onEntry`, each entry is handed
// to it as soon as it is read and let go of after (the answer is then
// empty), so one entry at a time is held.
ov::Result<std::vector<BundleEntry>> readBundle(const std::string& path,
                                                const std::function<bool(const std::string&)>& accepted,
                                                const BundleLimits& limits = {},
                                                const std::function<void(BundleEntry&)>& onEntry = {});

// The same for an archive held in memory (an OFD package, which is a ZIP
// archive, read from bytes the host already holds). The bytes must outlive
// the call only.
ov::Result<std::vector<BundleEntry>> readBundleBytes(std::string_view bytes,
                                                     const std::function<bool(const std::string&)>& accepted,
                                                     const BundleLimits& limits = {});

// One entry of the archive at `path`, found by its stored name at its place
// `index` (any place with that name when `index` is -1 or names another
// entry now): the bytes as unpacked, or why not.
ov::Result<std::string> readBundleEntry(const std::string& path, const std::string& rawName, std::int64_t index = -1,
                                        const BundleLimits& limits = {});

// Part of one entry (found as readBundleEntry finds it): `length` bytes from
// `offset` on (0: to the end), of an
// entry of `total` bytes whose whole content hashes to `sha256`. The entry
// is unpacked and hashed as it is read; only the part is kept.
struct BundleEntryPart {
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    std::string sha256;
};
ov::Result<BundleEntryPart> readBundleEntryPart(const std::string& path, const std::string& rawName, std::int64_t index,
                                                std::uint64_t offset, std::uint64_t length,
                                                const BundleLimits& limits = {});


}  // namespace auth
