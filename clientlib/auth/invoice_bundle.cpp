#include "clientlib/auth/invoice_bundle.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <zip.h>

#include "clientlib/auth/bundle_platform.h"
#include "clientlib/auth/causes.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/text.h"

namespace auth {

std::string libzipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return withDetail(zipCauseText(code), text);
}

// The archive's (or an entry's) last error, in Chinese with libzip's text.
ov::Error libzipError(zip_error_t* error) {
    return ov::Error(withDetail(zipCauseText(zip_error_code_zip(error)), zip_error_strerror(error)));
}
namespace {

std::string sizeText(std::uint64_t bytes) {
    if (bytes > 0 && bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " 字节";
}

// Closes the archive (read-only: nothing is written back).
struct Archive {
    zip_t* za = nullptr;
    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        if (za) zip_discard(za);
    }
};

// Opens a regular file as an archive, checking its directory against the
// entries' own headers before anything is trusted.
ov::Status openArchive(const std::string& path, Archive& archive) {
    auto za = openArchiveFile(path);
    if (!za) return za.error();
    archive.za = *za;
    return std::nullopt;
}

// Unpacks one entry, at most `maxBytes` of it, handing each piece to `take`
// as it comes; libzip checks the CRC at the end, so damaged data fails here
// rather than reaching the page.
template <typename Take>
ov::Status unpackInPieces(zip_t* za, zip_uint64_t index, std::uint64_t maxBytes, Take&& take) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) return libzipError(zip_get_error(za));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > maxBytes) {
        return ov::Error("文件过大: " + std::to_string(st.size) + " 字节（上限 " + sizeText(maxBytes) + "）");
    }
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) return libzipError(zip_get_error(za));
    struct EntryCloser {
        zip_file_t* f;
        ~EntryCloser() { zip_fclose(f); }
    } closer{zf};
    std::uint64_t done = 0;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0) return libzipError(zip_file_get_error(zf));
        if (n == 0) break;
        if (done + static_cast<std::uint64_t>(n) > maxBytes) {
            return ov::Error("文件过大: 超过 " + sizeText(maxBytes));
        }
        take(std::string_view(buf, static_cast<std::size_t>(n)), done);
        done += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// The index of the entry of a stored name, or nothing.
std::optional<zip_uint64_t> entryIndexOf(zip_t* za, const std::string& rawName, zip_int64_t count) {
    // Compared as stored, byte for byte (zip_name_locate compares names as
    // libzip decodes them, which misses names in other encodings).
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw && rawName == raw) return static_cast<zip_uint64_t>(i);
    }
    return std::nullopt;
}

// Unpacks one entry whole, at most `maxBytes` of it.
ov::Result<std::string> unpack(zip_t* za, zip_uint64_t index, std::uint64_t maxBytes) {
    std::string bytes;
    auto status = unpackInPieces(za, index, maxBytes, [&bytes](std::string_view piece, std::uint64_t) { bytes.append(piece); });
    if (status) return *status;
    return bytes;
}

// "发票/a.pdf" as the n-th of its name: "发票/a (n).pdf".
std::string numberedName(const std::string& path, int n) {
    const auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

bool isFolderName(std::string_view raw) { return !raw.empty() && (raw.back() == '/' || raw.back() == '\\'); }

// Copies a Mac archiver adds beside each file ("__MACOSX/…/._a.pdf"): they
// carry the file's resource fork, not the file, and would fail as invoices.
bool isMacResourceCopy(const std::string& path) {
    return path.rfind("__MACOSX/", 0) == 0 || bundleBaseName(path).rfind("._", 0) == 0;
}

}  // namespace


std::string bundleBaseName(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isBundleName(std::string_view baseName) {
    constexpr std::string_view kExtension = ".zip";
    if (baseName.size() < kExtension.size()) return false;
    const auto tail = baseName.substr(baseName.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string decodeBundleName(std::string_view raw) {
    const auto slashed = [](std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    };
    // In GBK a backslash byte may be the second half of a character, so the
    // separators are those of the decoded text.
    if (auto decoded = decodedName(raw)) return slashed(std::move(*decoded));
    return readableName(slashed(std::string(raw)));
}

namespace {

// The entries of an opened archive, as readBundle() says.
ov::Result<std::vector<BundleEntry>> readEntries(zip_t* za, const std::function<bool(const std::string&)>& accepted,
                                                 const BundleLimits& limits,
                                                 const std::function<void(BundleEntry&)>& onEntry) {

    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) return libzipError(zip_get_error(za));
    if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
        return ov::Error("条目过多: " + std::to_string(count) + " 个（上限 " + std::to_string(limits.maxEntries) + " 个）");
    }

    // Which entries to read, and the room they claim unpacked: checked as a
    // whole before any is read, so an oversized archive fails at once.
    struct Wanted {
        zip_uint64_t index;
        std::string rawName;
        std::string path;
        bool nested = false;  // an archive inside: listed, not read
    };
    std::vector<Wanted> wanted;
    std::uint64_t claimed = 0;
    // How often each path was seen: the second entry of a name is shown
    // under a name of its own ("a (2).pdf"), so both rows can be told apart.
    std::map<std::string, int> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (!raw) return libzipError(zip_get_error(za));
        const std::string rawName = raw;
        if (isFolderName(rawName)) continue;
        std::string decoded = decodeBundleName(rawName);
        if (isMacResourceCopy(decoded)) continue;
        if (const int n = ++seen[decoded]; n > 1) decoded = numberedName(decoded, n);
        if (!accepted(bundleBaseName(decoded))) {
            // An archive inside is not opened, but said so: invoices in it
            // would otherwise go missing without a word.
            if (isBundleName(bundleBaseName(decoded))) wanted.push_back({index, rawName, std::move(decoded), true});
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            // An entry over its own limit fails alone and claims nothing.
            if (st.size <= limits.maxEntryBytes) claimed += st.size;
        }
        wanted.push_back({index, rawName, std::move(decoded)});
    }
    const auto overTotal = [&] { return ov::Error("解压后过大: 超过 " + sizeText(limits.maxTotalBytes)); };
    if (claimed > limits.maxTotalBytes) return overTotal();

    std::vector<BundleEntry> entries;
    const auto give = [&](BundleEntry& entry) {
        if (onEntry) onEntry(entry);
        else entries.push_back(std::move(entry));
    };
    std::uint64_t total = 0;
    for (auto& item : wanted) {
        BundleEntry entry{std::move(item.path), std::move(item.rawName), {}, {}, static_cast<std::int64_t>(item.index)};
        if (item.nested) {
            entry.error = "压缩包内的压缩包不会打开，请先解压";
            give(entry);
            continue;
        }
        auto bytes = unpack(za, item.index, limits.maxEntryBytes);
        if (bytes) {
            total += bytes->size();
            if (total > limits.maxTotalBytes) return overTotal();
            entry.bytes = std::move(*bytes);
        } else {
            entry.error = bytes.error().message();
        }
        give(entry);
    }
    return entries;
}

}  // namespace

ov::Result<std::vector<BundleEntry>> readBundle(const std::string& path,
                                                const std::function<bool(const std::string&)>& accepted,
                                                const BundleLimits& limits,
                                                const std::function<void(BundleEntry&)>& onEntry) {
    Archive archive;
    if (auto err = openArchive(path, archive)) return *err;
    return readEntries(archive.za, accepted, limits, onEntry);
}

ov::Result<std::vector<BundleEntry>> readBundleBytes(std::string_view bytes,
                                                     const std::function<bool(const std::string&)>& accepted,
                                                     const BundleLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return ov::Error(text);
    }
    Archive archive;
    archive.za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive.za) {
        zip_source_free(source);  // only taken over when the open succeeds
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return ov::Error(text);
    }
    zip_error_fini(&error);
    return readEntries(archive.za, accepted, limits, {});
}

namespace {

// Opens the archive at `path` and finds the entry of a stored name in it:
// at its place `index` where that entry still has the name (which tells two
// entries of one name apart), else the first of that name.
ov::Result<zip_uint64_t> openEntry(const std::string& path, const std::string& rawName, std::int64_t at,
                                   const BundleLimits& limits, Archive& archive) {
    if (auto err = openArchive(path, archive)) return *err;
    const zip_int64_t count = zip_get_num_entries(archive.za, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) return ov::Error("压缩包已改变");
    if (at >= 0 && at < count) {
        const char* raw = zip_get_name(archive.za, static_cast<zip_uint64_t>(at), ZIP_FL_ENC_RAW);
        if (raw && rawName == raw) return static_cast<zip_uint64_t>(at);
    }
    auto index = entryIndexOf(archive.za, rawName, count);
    if (!index) return ov::Error("压缩包中没有 " + decodeBundleName(rawName));
    return *index;
}

}  // namespace

ov::Result<std::string> readBundleEntry(const std::string& path, const std::string& rawName, std::int64_t at,
                                        const BundleLimits& limits) {
    Archive archive;
    auto index = openEntry(path, rawName, at, limits, archive);
    if (!index) return index.error();
    return unpack(archive.za, *index, limits.maxEntryBytes);
}

ov::Result<BundleEntryPart> readBundleEntryPart(const std::string& path, const std::string& rawName, std::int64_t at,
                                                std::uint64_t offset, std::uint64_t length,
                                                const BundleLimits& limits) {
    Archive archive;
    auto index = openEntry(path, rawName, at, limits, archive);
    if (!index) return index.error();
    BundleEntryPart part;
    part.offset = offset;
    Sha256 sha;
    auto status = unpackInPieces(archive.za, *index, limits.maxEntryBytes, [&](std::string_view piece, std::uint64_t at) {
        sha.update(piece);
        const std::uint64_t end = length == 0 ? UINT64_MAX : offset + length;
        const std::uint64_t from = std::max(at, offset), to = std::min<std::uint64_t>(at + piece.size(), end);
        if (from < to) part.bytes.append(piece.substr(from - at, to - from));
        part.total = at + piece.size();
    });
    if (status) return *status;
    part.offset = std::min(offset, part.total);
    part.sha256 = sha.hex();
    return part;
}

}  // namespace auth
