#include "clientlib/auth/source_locator.h"

#include <algorithm>
#include <cerrno>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/invoice_bundle.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/located_file.h"

namespace auth {

namespace {

bool isSha256Hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Gone, as opposed to there but unreadable: that fails with its own cause.
bool isMissing(const std::string& path) {
    int err = 0;
    return !isDirectory(path, &err) && (err == ENOENT || err == ENOTDIR);
}

}  // namespace

Json toJson(const SourceLocator& locator) {
    Json json{{"path", locator.path}, {"sha256", locator.sha256}};
    if (!locator.entry.empty()) json["entry"] = locator.entry;
    return json;
}

ov::Result<SourceLocator> sourceLocatorFromJson(const Json& json) {
    if (!json.is_object()) return ov::Error("文件位置无效");
    auto text = [&json](const char* key) -> std::string {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    SourceLocator locator{text("path"), text("sha256"), text("entry")};
    if (locator.path.empty() || !isSha256Hex(locator.sha256)) return ov::Error("文件位置无效");
    return locator;
}

ov::Result<std::string> readLocated(const SourceLocator& locator) {
    if (locator.empty()) return ov::Error("文件位置无效");
    if (isMissing(locator.path)) return ov::Error("文件已不存在: " + locator.path);
    auto bytes = locator.entry.empty() ? readRegularFile(locator.path, APIClient::kMaxInvoiceFileBytes)
                                       : readBundleEntry(locator.path, locator.entry);
    if (!bytes) return bytes.error();
    if (sha256Hex(*bytes) != locator.sha256) return ov::Error("文件已改变: " + locator.path);
    return bytes;
}

ov::Result<LocatedPart> readLocatedPart(const SourceLocator& locator, std::uint64_t offset, std::uint64_t length,
                                        FileStamp* checked) {
    if (locator.empty()) return ov::Error("文件位置无效");
    if (isMissing(locator.path)) return ov::Error("文件已不存在: " + locator.path);
    if (!locator.entry.empty()) {
        auto entry = readBundleEntryPart(locator.path, locator.entry, offset, length);
        if (!entry) return entry.error();
        if (entry->sha256 != locator.sha256) return ov::Error("文件已改变: " + locator.path);
        return LocatedPart{std::move(entry->bytes), entry->offset, entry->total, -1};
    }
    return readLocatedFilePart(locator, offset, length, checked);
}

}  // namespace auth
