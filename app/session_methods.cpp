// The bound methods that keep the page's invoice list in the session file
// and give it back: the page's file ids are turned into locators on the way
// in and into fresh ids on the way out (ids live only as long as this process).
#include "app/app.h"

namespace {

constexpr const char* kNoStore = "读取系统配置目录失败: 未设置 $XDG_CONFIG_HOME 或 $HOME 环境变量";
constexpr std::size_t kMaxLayoutBytes = 32;
// A failed row's cause, as the page shows it (its own limit is far shorter).
constexpr std::size_t kMaxErrorBytes = 4096;

std::string textOf(const shell::Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ov::Status App::SaveInvoiceSession(const shell::Json& session) {
    const auto fail = [](const std::string& cause) { return ov::Error::wrap("保存发票列表失败", cause); };
    if (!sessionStore_) return fail(kNoStore);
    if (!session.is_object()) return fail("参数格式不正确: 第1个参数应为发票列表");
    app::InvoiceSession kept;
    kept.layout = textOf(session, "layout").substr(0, kMaxLayoutBytes);
    if (auto sortPending = session.find("sortPending"); sortPending != session.end() && sortPending->is_boolean())
        kept.sortPending = sortPending->get<bool>();
    auto entries = session.find("entries");
    if (entries != session.end() && !entries->is_null()) {
        if (!entries->is_array()) return fail("参数格式不正确: entries 应为列表");
        if (entries->size() > app::SessionStore::kMaxEntries) return fail("条目过多");
        for (const auto& item : *entries) {
            if (!item.is_object()) return fail("参数格式不正确: 条目应为对象");
            app::SessionEntry entry;
            entry.name = textOf(item, "name");
            if (auto fields = item.find("fields"); fields != item.end() && fields->is_object()) entry.fields = *fields;
            const std::string sourceId = textOf(item, "sourceId");
            auto locator = sourceFiles_.locatorOf(sourceId);
            if (!locator) {
                // A row of a file this host could not read (the page has
                // no id for it) comes back failed, with its cause.
                entry.error = textOf(item, "error").substr(0, kMaxErrorBytes);
                if (!sourceId.empty() || entry.error.empty()) {
                    if (auto* ctx = context()) ctx->logger().error("保存发票列表: 未知的文件 " + entry.name);
                    continue;
                }
                kept.entries.push_back(std::move(entry));
                continue;
            }
            entry.source = std::move(*locator);
            kept.entries.push_back(std::move(entry));
        }
    }
    if (auto err = sessionStore_->save(kept)) return ov::Error::wrap("保存发票列表失败", *err);
    return std::nullopt;
}

ov::Result<shell::Json> App::LoadInvoiceSession() {
    if (!sessionStore_) return ov::Error::wrap("读取发票列表失败", kNoStore);
    auto loaded = sessionStore_->load();
    if (!loaded) return ov::Error::wrap("读取发票列表失败", loaded.error());
    if (!*loaded) return shell::Json(nullptr);
    shell::Json entries = shell::Json::array();
    // Whether each file is still there and unchanged shows when the page
    // fetches it: the source route checks it against the kept digest.
    for (const auto& entry : (*loaded)->entries) {
        if (entry.source.empty()) entries.push_back({{"name", entry.name}, {"error", entry.error}, {"fields", entry.fields}});
        else entries.push_back({{"sourceId", sourceFiles_.remember(entry.source)}, {"name", entry.name}, {"fields", entry.fields}});
    }
    return shell::Json{
        {"layout", (*loaded)->layout}, {"sortPending", (*loaded)->sortPending}, {"entries", std::move(entries)}};
}
