// Reading invoice files and folders for the page.
#include <algorithm>
#include <filesystem>
#include <map>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/causes.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/invoice_bundle.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/text.h"

namespace auth {
namespace {

// Accepted extensions and their MIME types. Only these ever reach the type
// lookup, so the table is kept here instead of asking the system's shared-mime
// database, whose answers for them are the same (".ofd" is missing from older
// databases, which would give "application/octet-stream").
const std::map<std::string, std::string>& acceptedTypes() {
    static const std::map<std::string, std::string> types{
        {".pdf", "application/pdf"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".ofd", "application/ofd"}, {".xml", "application/xml"}};
    return types;
}

constexpr const char* kBundleMimeType = "application/zip";
constexpr const char* kPdfMimeType = "application/pdf";
constexpr const char* kUnsupportedType = "不支持的文件类型";
constexpr const char* kEmptyFile = "空文件";
constexpr const char* kFolderInFolder = "文件夹内的文件夹不读取";

// A file the page names in its notice of skipped files, with why.
InvoiceFileData skippedRecord(std::string name, std::string why) {
    InvoiceFileData record;
    record.Name = std::move(name);
    record.Skipped = std::move(why);
    return record;
}

// The name of a dropped path as the user knows it (a folder's path may end
// in a separator).
std::string displayName(const std::string& path) {
    const auto p = pathOf(path);
    const std::string name = textOf(p.filename());
    return name.empty() ? textOf(p.parent_path().filename()) : name;
}

// The folders inside a dropped folder, which are not entered: named, so that
// the files in them are not passed over without a word.
std::vector<std::string> folderNames(const std::string& dir) {
    std::vector<std::string> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(pathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->symlink_status(typeEc).type() == std::filesystem::file_type::directory)
            folders.push_back(textOf(it->path().filename()));
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// "文件过大（256 MB）：…" for a kind's limit.
std::string tooLargeText(std::uint64_t maxBytes) {
    return "文件过大（" + std::to_string(maxBytes >> 20) + " MB）：发票文件通常小于 10 MB";
}

// The lower-cased part of a base name from its last "." on; "" without a dot.
std::string extensionOf(const std::string& baseName) {
    auto dot = baseName.rfind('.');
    if (dot == std::string::npos) return {};
    return toLowerASCII(std::string_view(baseName).substr(dot));
}

// The MIME type for an accepted name, or nothing when the name is not accepted.
const std::string* acceptedMimeType(const std::string& baseName) {
    const auto& types = acceptedTypes();
    auto it = types.find(extensionOf(baseName));
    return it == types.end() ? nullptr : &it->second;
}

ov::Result<std::vector<std::string>> listNames(const std::string& dir) {
    // Folders inside are not entered.
    auto names = listNonFolderNames(dir);
    if (!names) return names.error();
    std::sort(names->begin(), names->end());  // byte order: char_traits<char> compares as unsigned
    return names;
}

// The accepted entries of a bundle as records, in the archive's order; one
// failed record named after the archive when it cannot be read as a whole.
// Bundles inside bundles are not opened: each is a failed record saying so.
void appendBundle(const std::string& path, const std::string& baseName, bool withContent,
                  std::vector<InvoiceFileData>& files) {
    const auto failed = [](std::string name, const std::string& mime, std::string error) {
        InvoiceFileData record;
        record.Name = std::move(name);
        record.MimeType = mime;
        record.Error = std::move(error);
        return record;
    };
    // Each entry hashed (and encoded, with content) as it is unpacked and
    // let go of then: the host holds one entry at a time, not the bundle.
    std::vector<InvoiceFileData> records;
    // Entries of other kinds are named as not taken (archives inside come
    // back as failed records of their own), once the archive is read.
    std::vector<std::string> otherKinds;
    auto read = readBundle(
        path,
        [&otherKinds](const std::string& name) {
            const bool accepted = acceptedMimeType(name) != nullptr;
            if (!accepted && !isBundleName(name)) otherKinds.push_back(name);
            return accepted;
        },
        {},
        [&](BundleEntry& entry) {
            std::string name = bundleBaseName(entry.path);
            const std::string* accepted = acceptedMimeType(name);
            const std::string mime = accepted ? *accepted : kBundleMimeType;
            if (!entry.error.empty()) {
                records.push_back(failed(std::move(name), mime,
                                         ov::Error::wrap("读取压缩包条目失败", entry.path + ": " + entry.error).message()));
                return;
            }
            InvoiceFileData record;
            record.Name = std::move(name);
            record.MimeType = mime;
            if (withContent) record.Content = encodeBase64(entry.bytes);
            record.Source = {path, sha256Hex(entry.bytes), std::move(entry.rawName), entry.index};
            records.push_back(std::move(record));
            std::string().swap(entry.bytes);
        });
    if (!read) {
        files.push_back(failed(readableName(baseName), kBundleMimeType, ov::Error::wrap("读取压缩包失败", read.error()).message()));
        return;
    }
    for (auto& name : otherKinds) files.push_back(skippedRecord(std::move(name), kUnsupportedType));
    for (auto& record : records) files.push_back(std::move(record));
}

// The record of one file (not a bundle): with its content, or only hashed as
// it is read, so the host never holds a file the page will fetch anyway. A
// file over its kind's limit is a failed record; an error when it cannot be
// read at all.
ov::Result<InvoiceFileData> plainFileRecord(const std::string& path, const std::string& baseName,
                                            const std::string& mime, bool withContent, bool overLimits) {
    const auto failed = [&](std::string error) {
        InvoiceFileData record;
        record.Name = readableName(baseName);
        record.MimeType = mime;
        record.Error = std::move(error);
        return record;
    };
    // Only a PDF is read page by page (the page's reader takes its parts
    // from the source route as it needs them); any other kind is decoded
    // whole, so its limit holds however it is asked for.
    const bool pageByPage = mime == kPdfMimeType && !withContent;
    const std::uint64_t kindLimit = APIClient::maxInvoiceFileBytes(mime);
    const std::uint64_t maxBytes = overLimits && pageByPage ? APIClient::kMaxInvoiceFileBytes : kindLimit;
    std::error_code ec;
    const auto where = pathOf(path);
    const std::uint64_t size = std::filesystem::is_regular_file(where, ec) ? std::filesystem::file_size(where, ec) : 0;
    if (!ec && size > maxBytes) {
        auto record = failed(tooLargeText(kindLimit));
        if (pageByPage && size <= APIClient::kMaxInvoiceFileBytes) {
            record.TooLarge = size;
            record.Source.path = path;
        }
        return record;
    }
    if (withContent) {
        auto bytes = readRegularFile(path, maxBytes);
        if (!bytes) return bytes.error();
        if (bytes->empty()) return skippedRecord(readableName(baseName), kEmptyFile);
        return InvoiceFileData{readableName(baseName), mime, encodeBase64(*bytes), {path, sha256Hex(*bytes)}, {}};
    }
    auto digest = digestRegularFile(path, maxBytes, 0);
    if (!digest) return digest.error();
    if (digest->size == 0) return skippedRecord(readableName(baseName), kEmptyFile);
    return InvoiceFileData{readableName(baseName), mime, {}, {path, digest->sha256}, {}};
}

}  // namespace

std::uint64_t APIClient::maxInvoiceFileBytes(const std::string& mimeType) {
    // A scanned PDF of a few dozen pages at 300 dpi reaches 200 MB; an OFD or
    // a picture of an invoice is a few megabytes, an XML invoice far less.
    if (mimeType == kPdfMimeType) return std::uint64_t{256} << 20;
    if (mimeType == "application/xml") return std::uint64_t{16} << 20;
    return std::uint64_t{64} << 20;
}

ov::Result<std::vector<InvoiceFileData>> APIClient::LoadInvoiceFiles(const std::vector<std::string>& paths,
                                                                     bool withContent, bool overLimits) {
    std::vector<InvoiceFileData> files;
    // One file, dropped or in a dropped folder: a bundle read like a folder
    // (a damaged one is one failed record), an invoice file read (one over
    // its kind's limit is a failed record), anything else named with why it
    // is not taken. A FIFO or device counts as unreadable: one such entry
    // must not spoil (or block) a drop.
    const auto take = [&](const std::string& full, const std::string& name) {
        if (isBundleName(name)) return appendBundle(full, name, withContent, files);
        const std::string* mime = acceptedMimeType(name);
        if (!mime) return files.push_back(skippedRecord(readableName(name), kUnsupportedType));
        auto record = plainFileRecord(full, name, *mime, withContent, overLimits);
        if (!record) return files.push_back(skippedRecord(readableName(name), leadingCause(record.error())));
        files.push_back(std::move(*record));
    };
    for (const auto& raw : paths) {
        const std::string path = trimSpace(raw);
        if (path.empty()) continue;

        // A path that cannot be taken is named with its reason; the other
        // paths of the drop still come in.
        auto isDir = isDirectory(path);
        if (!isDir) {
            files.push_back(skippedRecord(displayName(path), leadingCause(isDir.error())));
            continue;
        }
        if (!*isDir) {
            take(path, textOf(pathOf(path).filename()));
            continue;
        }
        auto names = listNames(path);
        if (!names) {
            files.push_back(skippedRecord(displayName(path), "文件夹无法读取：" + leadingCause(names.error())));
            continue;
        }
        for (const auto& folder : folderNames(path)) files.push_back(skippedRecord(folder, kFolderInFolder));
        for (const auto& name : *names) take(textOf(pathOf(path) / pathOf(name)), name);
    }
    return files;
}

}  // namespace auth
