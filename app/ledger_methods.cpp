// The ledger's bound methods, and the recording of an output that went out.
// Everything the page sends is checked here (types, sizes, counts) before it
// reaches the ledger, whose statements bind it as values.
#include <cmath>
#include <filesystem>

#include "app/app.h"
#include "app/ledger_access.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/fs_path.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSettingsFile = "ledger_settings.json";
constexpr std::size_t kMaxUnitName = 200;
constexpr std::size_t kMaxTaxId = 32;

Json defaultSettings() {
    return Json{{"recording", true}, {"told", false}, {"allowPersonal", true}, {"units", Json::array()}};
}

}  // namespace

ov::Result<ledger::Ledger*> LedgerAccess::get() {
    std::lock_guard lock(mutex_);
    if (ledger_) return ledger_.get();
    std::string path = path_;
    if (path.empty()) {
        auto found = ledger::defaultLedgerPath();
        if (!found) return ov::Error::wrap("打开报销记录失败", found.error());
        path = *found;
    }
    std::string notice;
    auto opened = ledger::Ledger::open(path, &notice);
    if (!opened) return opened.error();
    ledger_ = std::move(*opened);
    notice_ = notice;
    return ledger_.get();
}

std::string LedgerAccess::takeNotice() {
    std::lock_guard lock(mutex_);
    return std::exchange(notice_, std::string());
}

ov::Result<Json> checkedLedgerSettings(const Json& settings) {
    if (!settings.is_object()) return ov::Error("设置应为对象");
    Json out = defaultSettings();
    for (const char* flag : {"recording", "told", "allowPersonal"}) {
        if (!settings.contains(flag)) continue;
        if (!settings[flag].is_boolean()) return ov::Error(std::string(flag) + " 应为是或否");
        out[flag] = settings[flag];
    }
    if (settings.contains("units")) {
        const auto& units = settings["units"];
        if (!units.is_array()) return ov::Error("本单位应为列表");
        if (units.size() > kMaxOwnUnits) return ov::Error("本单位最多 " + std::to_string(kMaxOwnUnits) + " 个");
        for (const auto& unit : units) {
            if (!unit.is_object()) return ov::Error("本单位的每一项应为对象");
            Json kept = Json::object();
            for (auto [field, limit] : {std::pair{"name", kMaxUnitName}, std::pair{"taxId", kMaxTaxId}}) {
                const Json value = unit.contains(field) ? unit[field] : Json("");
                if (!value.is_string()) return ov::Error(std::string("本单位的 ") + field + " 应为文本");
                if (value.get_ref<const std::string&>().size() > limit) return ov::Error(std::string("本单位的 ") + field + " 过长");
                kept[field] = value;
            }
            out["units"].push_back(std::move(kept));
        }
    }
    return out;
}

Json LedgerAccess::loadSettings() const {
    std::string dir = settingsDir_.empty() ? auth::appConfigDir(auth::defaultClientConfig()) : settingsDir_;
    auto bytes = auth::readRegularFile(auth::textOf(auth::pathOf(dir) / kSettingsFile), kMaxLedgerSettingsBytes);
    if (!bytes) return defaultSettings();
    auto json = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return defaultSettings();
    auto checked = checkedLedgerSettings(json);
    return checked ? *checked : defaultSettings();
}

ov::Status LedgerAccess::saveSettings(const Json& settings) const {
    constexpr const char* kStep = "保存报销记录设置失败";
    auto checked = checkedLedgerSettings(settings);
    if (!checked) return ov::Error::wrap(kStep, checked.error());
    std::string dir = settingsDir_.empty() ? auth::appConfigDir(auth::defaultClientConfig()) : settingsDir_;
    if (auto err = auth::makeDirs(dir)) return ov::Error::wrap(kStep, *err);
    if (auto err = auth::writeFileAtomically(auth::textOf(auth::pathOf(dir) / kSettingsFile), checked->dump(2), 0600))
        return ov::Error::wrap(kStep, *err);
    return std::nullopt;
}

bool LedgerAccess::recording() const { return loadSettings()["recording"].get<bool>(); }

namespace {

ov::Error badArg(const std::string& what) { return ov::Error("参数格式不正确: " + what); }

// A text field of an object: absent or null is "", anything but a string,
// or a longer one, is refused.
ov::Result<std::string> textField(const Json& object, const char* field, std::size_t limit, const std::string& where) {
    if (!object.contains(field) || object[field].is_null()) return std::string();
    if (!object[field].is_string()) return badArg(where + "的 " + field + " 应为文本");
    const auto& text = object[field].get_ref<const std::string&>();
    if (text.size() > limit) return badArg(where + "的 " + field + " 过长");
    return text;
}

ov::Result<std::optional<double>> amountField(const Json& object, const char* field, const std::string& where) {
    if (!object.contains(field) || object[field].is_null()) return std::optional<double>();
    if (!object[field].is_number() || !std::isfinite(object[field].get<double>()))
        return badArg(where + "的 " + field + " 应为数字");
    return std::optional<double>(object[field].get<double>());
}

ov::Result<ledger::InvoiceKey> keyOf(const Json& object, const std::string& where) {
    if (!object.is_object()) return badArg(where + "应为对象");
    auto kind = textField(object, "kind", 32, where);
    if (!kind) return kind.error();
    auto code = textField(object, "code", 32, where);
    if (!code) return code.error();
    auto number = textField(object, "number", 64, where);
    if (!number) return number.error();
    if (number->empty()) return badArg(where + "没有发票号码");
    return ledger::InvoiceKey{*kind, *code, *number};
}

ov::Result<const Json*> listArg(const Json& args, std::size_t i, const char* what) {
    if (!args.is_array() || i >= args.size() || !args[i].is_array())
        return badArg("第" + std::to_string(i + 1) + "个参数应为" + what + "列表");
    if (args[i].size() > ledger::kMaxInvoicesPerCall)
        return badArg(std::string(what) + "最多 " + std::to_string(ledger::kMaxInvoicesPerCall) + " 项");
    return &args[i];
}

ov::Result<std::int64_t> idOf(const Json& value) {
    if (!value.is_number_integer() || value.get<std::int64_t>() <= 0) return badArg("编号应为正整数");
    return value.get<std::int64_t>();
}

Json entryJson(const ledger::Entry& e) {
    auto amount = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    return Json{{"id", e.id},
                {"kind", e.invoice.key.kind},
                {"code", e.invoice.key.code},
                {"number", e.invoice.key.number},
                {"type", e.invoice.type},
                {"date", e.invoice.date},
                {"amount", amount(e.invoice.amount)},
                {"total", amount(e.invoice.total)},
                {"seller", e.invoice.seller},
                {"buyer", e.invoice.buyer},
                {"fileName", e.invoice.fileName},
                {"digest", e.invoice.digest},
                {"recordedAt", e.recordedAt},
                {"route", e.route},
                {"batch", e.batch}};
}

// `{ batch, invoices: [...] }` as the page sends it along with an output.
ov::Result<ledger::OutputRecord> outputRecordOf(const Json& value,
                                                const std::function<std::string(const std::string&)>& digestOf) {
    if (!value.is_object()) return badArg("报销记录应为对象");
    ledger::OutputRecord out;
    auto batch = textField(value, "batch", ledger::kMaxTextBytes, "报销记录");
    if (!batch) return batch.error();
    out.batch = *batch;
    if (!value.contains("invoices") || !value["invoices"].is_array()) return badArg("报销记录应有发票列表");
    const auto& invoices = value["invoices"];
    if (invoices.size() > ledger::kMaxInvoicesPerCall)
        return badArg("一次最多记录 " + std::to_string(ledger::kMaxInvoicesPerCall) + " 张发票");
    for (std::size_t i = 0; i < invoices.size(); ++i) {
        const std::string where = "第" + std::to_string(i + 1) + "张发票";
        const auto& item = invoices[i];
        auto key = keyOf(item, where);
        if (!key) return key.error();
        ledger::Invoice inv;
        inv.key = *key;
        struct Field {
            const char* name;
            std::size_t limit;
            std::string* target;
        };
        std::string sourceId;
        for (auto field : {Field{"type", 8, &inv.type}, Field{"date", 32, &inv.date}, Field{"seller", ledger::kMaxTextBytes, &inv.seller},
                           Field{"buyer", ledger::kMaxTextBytes, &inv.buyer}, Field{"fileName", ledger::kMaxTextBytes, &inv.fileName},
                           Field{"sourceId", 64, &sourceId}}) {
            auto text = textField(item, field.name, field.limit, where);
            if (!text) return text.error();
            *field.target = *text;
        }
        auto amount = amountField(item, "amount", where);
        if (!amount) return amount.error();
        inv.amount = *amount;
        auto total = amountField(item, "total", where);
        if (!total) return total.error();
        inv.total = *total;
        // The digest is the host's own: of the bytes it read for that id.
        if (!sourceId.empty()) inv.digest = digestOf(sourceId);
        out.invoices.push_back(std::move(inv));
    }
    return out;
}

ov::Result<ledger::Query> queryOf(const Json& value) {
    ledger::Query q;
    if (value.is_null()) return q;
    if (!value.is_object()) return badArg("查询条件应为对象");
    struct Field {
        const char* name;
        std::string* target;
    };
    for (auto field : {Field{"number", &q.number}, Field{"seller", &q.seller}, Field{"batch", &q.batch}, Field{"from", &q.from},
                       Field{"to", &q.to}}) {
        auto text = textField(value, field.name, ledger::kMaxTextBytes, "查询条件");
        if (!text) return text.error();
        *field.target = *text;
    }
    for (auto [name, target, high] : {std::tuple{"limit", &q.limit, ledger::kMaxQueryLimit}, std::tuple{"offset", &q.offset, 1 << 30}}) {
        if (!value.contains(name) || value[name].is_null()) continue;
        if (!value[name].is_number_integer() || value[name].get<std::int64_t>() < 0 || value[name].get<std::int64_t>() > high)
            return badArg(std::string("查询条件的 ") + name + " 应为 0 到 " + std::to_string(high) + " 的整数");
        *target = value[name].get<int>();
    }
    return q;
}

}  // namespace

}  // namespace app

void App::recordOutput(const char* route, const shell::Json& args, std::size_t optionsIndex) {
    if (!args.is_array() || args.size() <= optionsIndex || !args[optionsIndex].is_object()) return;
    const auto& options = args[optionsIndex];
    if (!options.contains("ledger")) return;
    auto* ctx = context();
    auto tell = [ctx, route](shell::Json payload) {
        payload["route"] = route;
        if (ctx) ctx->emit(kLedgerRecordedEvent, payload);
    };
    if (!ledger_.recording()) return;
    auto record = app::outputRecordOf(options["ledger"], [this](const std::string& id) {
        auto locator = sourceFiles_.locatorOf(id);
        return locator ? locator->sha256 : std::string();
    });
    ov::Status failed;
    if (!record) {
        failed = ov::Error::wrap("记录已打印的发票失败", record.error());
    } else if (auto ledger = ledger_.get(); !ledger) {
        failed = ov::Error::wrap("记录已打印的发票失败", ledger.error());
    } else {
        failed = (*ledger)->record(route, record->batch, record->invoices);
        if (!failed) {
            tell(shell::Json{{"recorded", record->invoices.size()}});
            return;
        }
    }
    // The output itself went out: the page is told, the output stands.
    if (ctx) ctx->logger().error(failed->message());
    tell(shell::Json{{"error", failed->message()}});
}

void App::addLedgerMethods(std::map<std::string, shell::BoundMethod>& m) {
    using Json = shell::Json;
    // { recording, told, allowPersonal, units: [{ name, taxId }], notice? }:
    // the settings, and once the words on a damaged ledger set aside.
    m["LoadLedgerSettings"] = [this](const Json&) -> ov::Result<Json> {
        Json out = ledger_.loadSettings();
        auto opened = ledger_.get();
        if (!opened) return opened.error();
        if (auto notice = ledger_.takeNotice(); !notice.empty()) out["notice"] = notice;
        return out;
    };
    m["SaveLedgerSettings"] = [this](const Json& args) -> ov::Result<Json> {
        if (!args.is_array() || args.empty() || !args[0].is_object())
            return ov::Error("保存报销记录设置失败: 参数格式不正确: 第1个参数应为设置");
        return bridge::nothing(ledger_.saveSettings(args[0]));
    };
    // [{ kind, code, number }] -> [null | { recordedAt, route, batch, times }].
    m["LookUpLedger"] = [this](const Json& args) -> ov::Result<Json> {
        auto list = app::listArg(args, 0, "发票");
        if (!list) return ov::Error::wrap("查询报销记录失败", list.error());
        std::vector<ledger::InvoiceKey> keys;
        for (std::size_t i = 0; i < (*list)->size(); ++i) {
            auto key = app::keyOf((**list)[i], "第" + std::to_string(i + 1) + "张发票");
            if (!key) return ov::Error::wrap("查询报销记录失败", key.error());
            keys.push_back(std::move(*key));
        }
        auto ledger = ledger_.get();
        if (!ledger) return ledger.error();
        auto seen = (*ledger)->lookUp(keys);
        if (!seen) return seen.error();
        Json out = Json::array();
        for (const auto& s : *seen)
            out.push_back(s ? Json{{"recordedAt", s->recordedAt}, {"route", s->route}, {"batch", s->batch}, {"times", s->times}}
                            : Json(nullptr));
        return out;
    };
    // { number?, seller?, batch?, from?, to?, limit?, offset? } ->
    // { entries: [...], matched, batches: [{ batch, count, amount, total }] }.
    m["QueryLedger"] = [this](const Json& args) -> ov::Result<Json> {
        auto q = app::queryOf(args.is_array() && !args.empty() ? args[0] : Json(nullptr));
        if (!q) return ov::Error::wrap("查询报销记录失败", q.error());
        auto ledger = ledger_.get();
        if (!ledger) return ledger.error();
        auto found = (*ledger)->query(*q);
        if (!found) return found.error();
        Json entries = Json::array();
        for (const auto& e : found->entries) entries.push_back(app::entryJson(e));
        Json batches = Json::array();
        for (const auto& b : found->batches)
            batches.push_back(Json{{"batch", b.batch}, {"count", b.count}, {"amount", b.amount}, {"total", b.total}});
        return Json{{"entries", std::move(entries)}, {"matched", found->matched}, {"batches", std::move(batches)}};
    };
    // [id] -> { removal }, the removal's id for UndoLedgerRemoval.
    m["DeleteLedgerEntries"] = [this](const Json& args) -> ov::Result<Json> {
        auto list = app::listArg(args, 0, "编号");
        if (!list) return ov::Error::wrap("删除报销记录失败", list.error());
        std::vector<std::int64_t> ids;
        for (const auto& v : **list) {
            auto id = app::idOf(v);
            if (!id) return ov::Error::wrap("删除报销记录失败", id.error());
            ids.push_back(*id);
        }
        auto ledger = ledger_.get();
        if (!ledger) return ledger.error();
        auto removal = (*ledger)->remove(ids);
        if (!removal) return removal.error();
        return Json{{"removal", *removal}};
    };
    m["ClearLedger"] = [this](const Json&) -> ov::Result<Json> {
        auto ledger = ledger_.get();
        if (!ledger) return ledger.error();
        auto removal = (*ledger)->clear();
        if (!removal) return removal.error();
        return Json{{"removal", *removal}};
    };
    // removal -> whether its rows came back.
    m["UndoLedgerRemoval"] = [this](const Json& args) -> ov::Result<Json> {
        if (!args.is_array() || args.empty()) return ov::Error("撤销失败: 参数格式不正确: 第1个参数应为编号");
        auto id = app::idOf(args[0]);
        if (!id) return ov::Error::wrap("撤销失败", id.error());
        auto ledger = ledger_.get();
        if (!ledger) return ledger.error();
        auto undone = (*ledger)->undo(*id);
        if (!undone) return undone.error();
        return Json(*undone);
    };
}
