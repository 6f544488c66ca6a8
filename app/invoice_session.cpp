#include "app/invoice_session.h"

#include <cerrno>
#include <filesystem>

#include "clientlib/auth/local_files.h"
#include "clientlib/auth/fs_path.h"

namespace app {

namespace {

constexpr int kFormatVersion = 1;
constexpr const char* kBackupSuffix = ".bak";

// Parses the file's text with a bound on nesting: the fields are the page's
// and the file may have been damaged, and a deep nest costs stack when the
// value is taken apart again.
ov::Result<auth::Json> parseBounded(const std::string& text) {
    struct TooDeep {};
    try {
        auth::Json json = auth::Json::parse(
            text,
            [](int depth, auth::Json::parse_event_t event, auth::Json&) {
                if ((event == auth::Json::parse_event_t::object_start || event == auth::Json::parse_event_t::array_start) &&
                    depth > SessionStore::kMaxDepth)
                    throw TooDeep{};
                return true;
            },
            /*allow_exceptions=*/false);
        if (json.is_discarded()) return ov::Error("不是有效的 JSON");
        return json;
    } catch (const TooDeep&) {
        return ov::Error("嵌套过深");
    }
}

}  // namespace

auth::Json toJson(const InvoiceSession& session) {
    auth::Json entries = auth::Json::array();
    for (const auto& entry : session.entries) {
        auth::Json item{{"name", entry.name}};
        if (entry.source.empty()) item["error"] = entry.error;
        else item["source"] = auth::toJson(entry.source);
        item["fields"] = entry.fields;
        entries.push_back(std::move(item));
    }
    return {{"version", kFormatVersion},
            {"layout", session.layout},
            {"sortPending", session.sortPending},
            {"entries", std::move(entries)}};
}

ov::Result<InvoiceSession> invoiceSessionFromJson(const auth::Json& json) {
    if (!json.is_object()) return ov::Error("格式无效");
    auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer() || version->get<int>() != kFormatVersion)
        return ov::Error("版本不支持");
    InvoiceSession session;
    if (auto layout = json.find("layout"); layout != json.end()) {
        if (!layout->is_string()) return ov::Error("格式无效");
        session.layout = layout->get<std::string>();
    }
    if (auto sortPending = json.find("sortPending"); sortPending != json.end()) {
        if (!sortPending->is_boolean()) return ov::Error("格式无效");
        session.sortPending = sortPending->get<bool>();
    }
    auto entries = json.find("entries");
    if (entries == json.end() || !entries->is_array()) return ov::Error("格式无效");
    if (entries->size() > SessionStore::kMaxEntries) return ov::Error("条目过多");
    for (const auto& item : *entries) {
        if (!item.is_object()) return ov::Error("格式无效");
        auto name = item.find("name");
        auto source = item.find("source");
        auto error = item.find("error");
        auto fields = item.find("fields");
        if (name == item.end() || !name->is_string() || fields == item.end() || !fields->is_object())
            return ov::Error("格式无效");
        // A row read from its file, or a failed one with its cause.
        if (source == item.end()) {
            if (error == item.end() || !error->is_string() || error->get<std::string>().empty()) return ov::Error("格式无效");
            session.entries.push_back({name->get<std::string>(), {}, error->get<std::string>(), *fields});
            continue;
        }
        auto locator = auth::sourceLocatorFromJson(*source);
        if (!locator) return locator.error();
        session.entries.push_back({name->get<std::string>(), *locator, {}, *fields});
    }
    return session;
}

ov::Status SessionStore::save(const InvoiceSession& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session.entries.empty()) {
        std::error_code ec;
        std::filesystem::remove(auth::pathOf(path_), ec);
        if (ec) return auth::systemError("unlink", path_, ec.value());
        return std::nullopt;
    }
    if (auto err = auth::makeDirs(auth::textOf(auth::pathOf(path_).parent_path()))) return err;
    std::string text;
    try {
        text = toJson(session).dump(-1, ' ', false, auth::Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return ov::Error(e.what());
    }
    return auth::writeFileAtomically(path_, text, 0644);
}

ov::Result<std::optional<InvoiceSession>> SessionStore::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code missing;
    if (!std::filesystem::exists(auth::pathOf(path_), missing) && !missing) return std::optional<InvoiceSession>{};
    auto text = auth::readRegularFile(path_, kMaxFileBytes);
    if (!text) return text.error();
    auto json = parseBounded(*text);
    auto session = json ? invoiceSessionFromJson(*json) : ov::Result<InvoiceSession>(json.error());
    if (!session) {
        // Moved aside for whoever wants to see what was there; the next
        // start then offers nothing instead of the same damage again.
        (void)auth::moveReplacing(path_, path_ + kBackupSuffix);
        return ov::Error::wrap("发票列表文件已损坏", session.error());
    }
    if (session->entries.empty()) return std::optional<InvoiceSession>{};
    return std::optional<InvoiceSession>{std::move(*session)};
}

}  // namespace app
