#include "clientlib/auth/source_locator.h"

#include <algorithm>
#include <cerrno>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/invoice_bundle.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/located_file.h"
#include "clientlib/auth/text.h"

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
    Json json{{"path", readableName(locator.path)}, {"sha256", locator.sha256}};
    if (!isUtf8Name(locator.path)) json["pathBytes"] = encodeBase64(locator.path);
    if (!locator.entry.empty()) {
        json["entry"] = readableName(locator.entry);
        if (!isUtf8Name(locator.entry)) json["entryBytes"] = encodeBase64(locator.entry);
        if (locator.entryIndex >= 0) json["entryIndex"] = locator.entryIndex;
    }
    return json;
}

ov::Result<SourceLocator> sourceLocatorFromJson(const Json& json) {
    if (!json.is_object()) return ov::Error("文件位置无效");
    auto text = [&json](const char* key) -> std::string {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The bytes where they were kept, else the text (a UTF-8 name is both).
    auto name = [&](const char* key, const char* bytesKey) -> ov::Result<std::string> {
        if (!json.contains(bytesKey)) return text(key);
        auto bytes = decodeBase64(text(bytesKey));
        if (!bytes || bytes->find('\0') != std::string::npos) return ov::Error("文件位置无效");
        return bytes;
    };
    auto path = name("path", "pathBytes");
    auto entry = name("entry", "entryBytes");
    if (!path || !entry) return ov::Error("文件位置无效");
    SourceLocator locator{*path, text("sha256"), *entry};
    if (auto index = json.find("entryIndex"); index != json.end()) {
        if (!index->is_number_integer() || index->get<std::int64_t>() < 0) return ov::Error("文件位置无效");
        locator.entryIndex = index->get<std::int64_t>();
    }
    if (locator.path.empty() || !isSha256Hex(locator.sha256)) return ov::Error("文件位置无效");
    return locator;
}

ov::Result<std::string> readLocated(const SourceLocator& locator) {
    if (locator.empty()) return ov::Error("文件位置无效");
    if (isMissing(locator.path)) return ov::Error("文件已不存在: " + readableName(locator.path));
    auto bytes = locator.entry.empty() ? readRegularFile(locator.path, APIClient::kMaxInvoiceFileBytes)
                                       : readBundleEntry(locator.path, locator.entry, locator.entryIndex);
    if (!bytes) return bytes.error();
    if (sha256Hex(*bytes) != locator.sha256) return ov::Error("文件已改变: " + readableName(locator.path));
    return bytes;
}

ov::Result<LocatedPart> readLocatedPart(const SourceLocator& locator, std::uint64_t offset, std::uint64_t length,
                                        FileStamp* checked) {
    if (locator.empty()) return ov::Error("文件位置无效");
    if (isMissing(locator.path)) return ov::Error("文件已不存在: " + locator.path);
    if (!locator.entry.empty()) {
        auto entry = readBundleEntryPart(locator.path, locator.entry, locator.entryIndex, offset, length);
        if (!entry) return entry.error();
        if (entry->sha256 != locator.sha256) return ov::Error("文件已改变: " + locator.path);
        return LocatedPart{std::move(entry->bytes), entry->offset, entry->total, -1};
    }
    return readLocatedFilePart(locator, offset, length, checked);
}

}  // namespace auth
