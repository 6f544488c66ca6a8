// Reading invoice files and folders for the page.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/digest.h"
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
    DIR* d = ::opendir(dir.c_str());
    if (!d) return systemError("open", dir, errno);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Folders inside are not entered. The entry's own type is used (a link
        // to a folder is not a folder here; reading it later fails and skips it).
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::lstat((std::filesystem::path(dir) / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir) names.push_back(std::move(name));
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return systemError("readdir", dir, err);
    std::sort(names.begin(), names.end());  // byte order: char_traits<char> compares as unsigned
    return names;
}

// The accepted entries of a bundle as records, in the archive's order; one
// failed record named after the archive when it cannot be read as a whole.
// Bundles inside bundles are not opened: each is a failed record saying so.
void appendBundle(const std::string& path, const std::string& baseName, bool withContent,
                  std::vector<InvoiceFileData>& files) {
    const auto failed = [&files](std::string name, const std::string& mime, const ov::Error& error) {
        InvoiceFileData record;
        record.Name = std::move(name);
        record.MimeType = mime;
        record.Error = error.message();
        files.push_back(std::move(record));
    };
    auto entries = readBundle(path, [](const std::string& name) { return acceptedMimeType(name) != nullptr; });
    if (!entries) return failed(readableName(baseName), kBundleMimeType, ov::Error::wrap("读取压缩包失败", entries.error()));
    for (auto& entry : *entries) {
        std::string name = bundleBaseName(entry.path);
        const std::string* accepted = acceptedMimeType(name);
        const std::string mime = accepted ? *accepted : kBundleMimeType;
        if (!entry.error.empty()) {
            failed(std::move(name), mime, ov::Error::wrap("读取压缩包条目失败", entry.path + ": " + entry.error));
            continue;
        }
        InvoiceFileData record;
        record.Name = std::move(name);
        record.MimeType = mime;
        if (withContent) record.Content = encodeBase64(entry.bytes);
        record.Source = {path, sha256Hex(entry.bytes), std::move(entry.rawName), entry.index};
        files.push_back(std::move(record));
    }
}

}  // namespace

ov::Result<std::vector<InvoiceFileData>> APIClient::LoadInvoiceFiles(const std::vector<std::string>& paths,
                                                                     bool withContent) {
    const auto content = [withContent](const std::string& bytes) { return withContent ? encodeBase64(bytes) : std::string(); };
    std::vector<InvoiceFileData> files;
    for (const auto& raw : paths) {
        const std::string path = trimSpace(raw);
        if (path.empty()) continue;

        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return ov::Error::wrap("读取文件信息失败", systemError("stat", path, errno));
        }

        if (S_ISDIR(st.st_mode)) {
            auto names = listNames(path);
            if (!names) return ov::Error::wrap("读取文件夹内容失败", names.error());
            for (const auto& name : *names) {
                const std::string full = (std::filesystem::path(path) / name).string();
                if (isBundleName(name)) {
                    appendBundle(full, name, withContent, files);
                    continue;
                }
                const std::string* mime = acceptedMimeType(name);
                if (!mime) continue;
                // A FIFO, device or oversized file counts as unreadable here:
                // one such entry must not spoil (or block) a dropped folder.
                auto bytes = readRegularFile(full, kMaxInvoiceFileBytes);
                if (!bytes) continue;
                files.push_back({readableName(name), *mime, content(*bytes), {full, sha256Hex(*bytes)}});
            }
            continue;
        }

        std::string baseName = std::filesystem::path(path).filename().string();
        if (isBundleName(baseName)) {
            // A damaged bundle is one failed record, not a failed call: the
            // files dropped with it still come in.
            appendBundle(path, baseName, withContent, files);
            continue;
        }
        const std::string* mime = acceptedMimeType(baseName);
        if (!mime) continue;
        auto bytes = readRegularFile(path, kMaxInvoiceFileBytes);
        if (!bytes) return ov::Error::wrap("读取文件失败", bytes.error());
        files.push_back({readableName(baseName), *mime, content(*bytes), {path, sha256Hex(*bytes)}});
    }
    return files;
}

}  // namespace auth
