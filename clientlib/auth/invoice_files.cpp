// Reading invoice files and folders for the page.
#include <algorithm>
#include <filesystem>
#include <map>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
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
    auto read = readBundle(
        path, [](const std::string& name) { return acceptedMimeType(name) != nullptr; }, {},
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
    for (auto& record : records) files.push_back(std::move(record));
}

// The record of one file (not a bundle): with its content, or only hashed as
// it is read, so the host never holds a file the page will fetch anyway. A
// file over its kind's limit is a failed record; an error when it cannot be
// read at all.
ov::Result<InvoiceFileData> plainFileRecord(const std::string& path, const std::string& baseName,
                                            const std::string& mime, bool withContent) {
    const auto failed = [&](std::string error) {
        InvoiceFileData record;
        record.Name = readableName(baseName);
        record.MimeType = mime;
        record.Error = std::move(error);
        return record;
    };
    const std::uint64_t maxBytes = APIClient::maxInvoiceFileBytes(mime);
    std::error_code ec;
    const auto where = pathOf(path);
    if (std::filesystem::is_regular_file(where, ec) && std::filesystem::file_size(where, ec) > maxBytes && !ec)
        return failed(tooLargeText(maxBytes));
    if (withContent) {
        auto bytes = readRegularFile(path, maxBytes);
        if (!bytes) return bytes.error();
        return InvoiceFileData{readableName(baseName), mime, encodeBase64(*bytes), {path, sha256Hex(*bytes)}, {}};
    }
    auto digest = digestRegularFile(path, maxBytes, 0);
    if (!digest) return digest.error();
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
                                                                     bool withContent) {
    std::vector<InvoiceFileData> files;
    for (const auto& raw : paths) {
        const std::string path = trimSpace(raw);
        if (path.empty()) continue;

        auto isDir = isDirectory(path);
        if (!isDir) return ov::Error::wrap("读取文件信息失败", isDir.error());

        if (*isDir) {
            auto names = listNames(path);
            if (!names) return ov::Error::wrap("读取文件夹内容失败", names.error());
            for (const auto& name : *names) {
                const std::string full = textOf(pathOf(path) / pathOf(name));
                if (isBundleName(name)) {
                    appendBundle(full, name, withContent, files);
                    continue;
                }
                const std::string* mime = acceptedMimeType(name);
                if (!mime) continue;
                // A FIFO or device counts as unreadable here: one such entry
                // must not spoil (or block) a dropped folder. A file too
                // large has its failed record, as it would alone.
                auto record = plainFileRecord(full, name, *mime, withContent);
                if (record) files.push_back(std::move(*record));
            }
            continue;
        }

        std::string baseName = textOf(pathOf(path).filename());
        if (isBundleName(baseName)) {
            // A damaged bundle is one failed record, not a failed call: the
            // files dropped with it still come in.
            appendBundle(path, baseName, withContent, files);
            continue;
        }
        const std::string* mime = acceptedMimeType(baseName);
        if (!mime) continue;
        auto record = plainFileRecord(path, baseName, *mime, withContent);
        if (!record) return ov::Error::wrap("读取文件失败", record.error());
        files.push_back(std::move(*record));
    }
    return files;
}

}  // namespace auth
