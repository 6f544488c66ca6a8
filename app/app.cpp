#include "app/app.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/bridge_codec.h"
#include "app/processors.h"
#include "app/update_task.h"
#include "clientlib/auth/local_files.h"
#include "build_config.h"
#include "clientlib/auth/fs_path.h"

void App::startup(shell::Context& ctx) {
    ctx_.store(&ctx);
    ownedClient_ = std::make_unique<auth::APIClient>(auth::defaultClientConfig());
    authClient_.store(ownedClient_.get());
    if (auto base = auth::userConfigDir())
        sessionStore_ = std::make_unique<app::SessionStore>(
            auth::textOf(auth::pathOf(*base) / auth::pathOf(ownedClient_->config().ConfigDir) / "invoice_session.json"));
}

void App::shutdown() {
    if (auto* ctx = ctx_.load()) ctx->logger().info("应用退出");
    // A download is stopped and its work directory removed; an install step
    // that has begun is waited for, so the installed program stays whole.
    appUpdateTask().shutdown();
}

shell::Json App::GetAppInfo() const {
    return shell::Json{{"version", OV_APP_VERSION}, {"pdfFolder", saveDirectory("pdf")}, {"xlsxFolder", saveDirectory("xlsx")}};
}

int App::GetProcessorCount() const {
    // The cores this process may run on (a container's or taskset's share),
    // not the machine's: the page sizes its work by them.
    if (const int usable = app::usableProcessorCount(); usable > 0) return usable;
    // 0 where the standard library cannot tell: one is then the safe answer.
    return std::max(1u, std::thread::hardware_concurrency());
}

ov::Result<shell::Json> App::fileRecords(const ov::Result<std::vector<auth::InvoiceFileData>>& files,
                                         bool withContent) {
    auto records = bridge::fileList(files);
    if (!records) return records;
    if (!withContent)
        for (auto& record : *records) record.erase("content");
    // The page may name the file in a sheet plan by this id instead of
    // sending its bytes back.
    for (std::size_t i = 0; i < files->size(); ++i) {
        const auto& file = (*files)[i];
        if (auto id = sourceFiles_.remember(file.Source); !id.empty()) {
            (*records)[i]["sourceId"] = id;
            // The page knows a file dropped twice by this digest: given, it
            // need not read a large file whole to compute it.
            (*records)[i]["sha256"] = file.Source.sha256;
        }
    }
    return records;
}

std::map<std::string, shell::BoundMethod> App::boundMethods() {
    using bridge::Json;
    std::map<std::string, shell::BoundMethod> m;
    m["OpenInvoiceFiles"] = [this](const Json&) -> ov::Result<Json> {
        return fileRecords(OpenInvoiceFiles());
    };
    m["LoadInvoiceFiles"] = [this](const Json& args) -> ov::Result<Json> {
        auto paths = bridge::pathListArg(args, 0);
        if (!paths) return paths.error();
        return fileRecords(LoadInvoiceFiles(*paths));
    };
    m["OpenInvoiceFileSources"] = [this](const Json&) -> ov::Result<Json> {
        return fileRecords(OpenInvoiceFileSources(), false);
    };
    m["LoadInvoiceFileSources"] = [this](const Json& args) -> ov::Result<Json> {
        auto paths = bridge::pathListArg(args, 0);
        if (!paths) return paths.error();
        // { overLimits: true }: "仍然导入" on a row whose PDF was too large.
        bool overLimits = false;
        if (args.is_array() && args.size() > 1 && args[1].is_object()) {
            auto it = args[1].find("overLimits");
            overLimits = it != args[1].end() && it->is_boolean() && it->get<bool>();
        }
        return fileRecords(LoadInvoiceFileSources(*paths, overLimits), false);
    };
    m["SaveGeneratedFile"] = [this](const Json& args) -> ov::Result<Json> {
        auto name = bridge::stringArg(args, 0);
        if (!name) return name.error();
        auto bytes = bridge::bytesArg(args, 1);
        if (!bytes) return bytes.error();
        auto dir = bridge::stringArg(args, 2);
        if (!dir) return dir.error();
        auto saved = SaveGeneratedFile(*name, *bytes, *dir);
        if (!saved) return saved.error();
        recordOutput(name->ends_with(".pdf") ? ledger::kRoutePdf : ledger::kRouteXlsx, args, 3);
        return Json(*saved);
    };
    // Both prints take an optional { direct: true }: print with the kept
    // settings, without the dialog. Each output (those options for a print,
    // a fourth argument for a save) takes an optional { ledger: { batch,
    // invoices } }: those invoices are recorded once the output went out
    // (app/ledger_methods.cpp).
    m["PrintPreviewWindow"] = [this](const Json& args) -> ov::Result<Json> {
        bool wentOut = false;
        if (auto err = PrintPreviewWindow(bridge::printDirectArg(args, 0), &wentOut)) return *err;
        if (wentOut) recordOutput(ledger::kRoutePrint, args, 0);
        return Json(nullptr);
    };
    // The plan crosses as a JSON object. Sources whose files changed come back
    // as { needSources: [index] }, the pages the host could not read as
    // { needPageImages: [{ source, page }] }, instead of the result.
    m["SaveMergedPdf"] = [this](const Json& args) -> ov::Result<Json> {
        auto plan = bridge::planArg(args, 0);
        if (!plan) return plan.error();
        auto name = bridge::stringArg(args, 1);
        if (!name) return name.error();
        auto dir = bridge::stringArg(args, 2);
        if (!dir) return dir.error();
        auto saved = SaveMergedPdf(std::move(*plan), *name, *dir);
        if (saved && !saved->path.empty()) recordOutput(ledger::kRoutePdf, args, 3);
        return bridge::mergedOutcome(saved, true);
    };
    m["PrintMergedSheets"] = [this](const Json& args) -> ov::Result<Json> {
        auto plan = bridge::planArg(args, 0);
        if (!plan) return plan.error();
        auto printed = PrintMergedSheets(std::move(*plan), bridge::printDirectArg(args, 1));
        if (printed && printed->printed) recordOutput(ledger::kRoutePrint, args, 1);
        return bridge::mergedOutcome(printed, false);
    };
    // { width, height, paper: [[x, y] x 4] | null, page?: base64 JPEG,
    // pageWidth, pageHeight }.
    m["StraightenInvoiceImage"] = [this](const Json& args) -> ov::Result<Json> {
        auto picture = bridge::pictureArg(args, 0);
        if (!picture) return picture.error();
        auto straightened = StraightenInvoiceImage(*picture);
        if (!straightened) return straightened.error();
        Json out{{"width", straightened->width}, {"height", straightened->height}, {"paper", nullptr}};
        if (straightened->paper) {
            out["paper"] = bridge::cornersJson(*straightened->paper);
            out["page"] = auth::encodeBase64(straightened->jpeg);
            out["pageWidth"] = straightened->pageWidth;
            out["pageHeight"] = straightened->pageHeight;
        }
        return out;
    };
    // { width, height, turned, words: [{ text, x, y, width, height, baseline,
    // size, confidence }] } in pixels of the page read; `turned`: quarter
    // turns given beyond the asked `turn` (asked with `findTurn`).
    m["ReadInvoicePageText"] = [this](const Json& args) -> ov::Result<Json> {
        auto picture = bridge::pictureArg(args, 0);
        if (!picture) return picture.error();
        auto text = ReadInvoicePageText(*picture);
        if (!text) return text.error();
        Json words = Json::array();
        for (const auto& w : text->words)
            words.push_back({{"text", w.text}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height},
                             {"baseline", w.baseline}, {"size", w.lineHeight}, {"confidence", w.confidence}});
        return Json{{"width", text->width}, {"height", text->height}, {"turned", text->turned}, {"words", std::move(words)}};
    };
    m["GetAppInfo"] = [this](const Json&) -> ov::Result<Json> { return GetAppInfo(); };
    m["GetProcessorCount"] = [this](const Json&) -> ov::Result<Json> {
        return Json(GetProcessorCount());
    };
    m["SaveInvoiceSession"] = [this](const Json& args) -> ov::Result<Json> {
        if (!args.is_array() || args.empty() || !args[0].is_object())
            return ov::Error("保存发票列表失败: 参数格式不正确: 第1个参数应为发票列表");
        return bridge::nothing(SaveInvoiceSession(args[0]));
    };
    m["LoadInvoiceSession"] = [this](const Json&) -> ov::Result<Json> { return LoadInvoiceSession(); };
    m["LoadSheetSettings"] = [this](const Json&) -> ov::Result<Json> { return LoadSheetSettings(); };
    // { sheets: [{ name, filter, columns: [{ header, type, width }], rows }] }, the
    // file name, the folder, and the ledger's optional { ledger } as a save's.
    m["SaveInvoiceSpreadsheet"] = [this](const Json& args) -> ov::Result<Json> {
        if (!args.is_array() || args.empty() || !args[0].is_object())
            return ov::Error("参数格式不正确: 第1个参数应为表格数据");
        auto book = workbook::bookFromJson(args[0]);
        if (!book) return book.error();
        auto name = bridge::stringArg(args, 1);
        if (!name) return name.error();
        auto dir = bridge::stringArg(args, 2);
        if (!dir) return dir.error();
        auto saved = SaveInvoiceSpreadsheet(*book, *name, *dir);
        if (!saved) return saved.error();
        recordOutput(ledger::kRouteXlsx, args, 3);
        return Json(*saved);
    };
    // The path a save answered.
    m["ShowSavedFile"] = [this](const Json& args) -> ov::Result<Json> {
        auto path = bridge::stringArg(args, 0);
        if (!path) return path.error();
        return bridge::nothing(ShowSavedFile(*path));
    };
    m["OpenSavedFile"] = [this](const Json& args) -> ov::Result<Json> {
        auto path = bridge::stringArg(args, 0);
        if (!path) return path.error();
        return bridge::nothing(OpenSavedFile(*path));
    };
    m["SaveSheetSettings"] = [this](const Json& args) -> ov::Result<Json> {
        if (!args.is_array() || args.empty() || !args[0].is_object())
            return ov::Error("参数格式不正确: 第1个参数应为设置");
        return bridge::nothing(SaveSheetSettings(args[0]));
    };
    m["VerifyInvoiceSignature"] = [this](const Json& args) -> ov::Result<Json> {
        auto id = bridge::stringArg(args, 0);
        if (!id) return id.error();
        return VerifyInvoiceSignature(*id);
    };
    m["ChooseSignatureRootCertificate"] = [this](const Json&) -> ov::Result<Json> {
        return ChooseSignatureRootCertificate();
    };
    m["GetSignatureRootCertificate"] = [this](const Json&) -> ov::Result<Json> { return SignatureRootCertificate(); };
    m["ForgetSignatureRootCertificate"] = [this](const Json&) -> ov::Result<Json> {
        return bridge::nothing(ForgetSignatureRootCertificate());
    };
    m["CheckAppUpdate"] = [this](const Json&) -> ov::Result<Json> {
        auto result = CheckAppUpdate();
        if (!result) return result.error();
        return auth::toJson(*result);
    };
    m["SubmitWish"] = [this](const Json& args) -> ov::Result<Json> {
        auto feature = bridge::stringArg(args, 0);
        if (!feature) return feature.error();
        auto phone = bridge::stringArg(args, 1);
        if (!phone) return phone.error();
        return bridge::nothing(SubmitWish(*feature, *phone));
    };
    addLedgerMethods(m);
    m["StartAppUpdate"] = [this](const Json& args) -> ov::Result<Json> {
        auto url = bridge::stringArg(args, 0);
        if (!url) return url.error();
        return bridge::nothing(StartAppUpdate(*url));
    };
    return m;
}
