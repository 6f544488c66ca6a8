// The merged PDF written by the host from the page's sheet plan, and the
// same document printed: the invoices' own pages, as vectors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "app/sheets_process.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"

namespace {

constexpr const char* kNoContext = "应用上下文未初始化";

sheets::ErrorLog errorLogOf(shell::Context* ctx) {
    return [ctx](const std::string& line) {
        if (ctx) ctx->logger().error(line);
    };
}

}  // namespace

std::vector<int> App::readSources(sheets::SheetPlan& plan) const {
    std::vector<int> unreadable;
    for (std::size_t i = 0; i < plan.sources.size(); ++i) {
        auto& source = plan.sources[i];
        if (source.ref.empty()) continue;
        auto bytes = sourceFiles_.read(source.ref);
        if (!bytes) {
            // Not an error: the page still has the file and sends it along.
            if (auto* ctx = context()) ctx->logger().info("合并PDF: 重新读取 " + source.name + " 失败: " + bytes.error().message());
            unreadable.push_back(static_cast<int>(i));
            continue;
        }
        source.bytes = std::move(*bytes);
        source.ref.clear();
    }
    return unreadable;
}

ov::Result<MergedOutcome> App::SaveMergedPdf(sheets::SheetPlan plan, const std::string& fileName,
                                             const std::string& targetDir) {
    auto path = savePathFor(fileName, targetDir);
    if (!path) return path.error();
    if (auto unreadable = readSources(plan); !unreadable.empty()) return MergedOutcome{"", unreadable, {}};
    app::SheetsJob job;
    job.kind = app::SheetsJobKind::Save;
    job.output = *path;
    job.program = sheetsProgram_;
    auto written = app::runSheetsJob(plan, job, errorLogOf(context()));
    // A worker that died mid-write leaves its partial file.
    std::error_code ignored;
    std::filesystem::remove(auth::pathOf(*path + ".part"), ignored);
    if (!written) return written.error();
    if (!written->missing.empty()) return MergedOutcome{"", {}, written->missing};
    revealSaved(*path);
    return MergedOutcome{*path, {}, {}};
}

namespace {

// A file of its own in the temporary folder, removed with this.
struct TempPdf {
    std::string path;
    ~TempPdf() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(auth::pathOf(path), ignored);
    }
};

ov::Status makeTempPdf(TempPdf& file) {
    std::error_code ec;
    const std::string dir = auth::textOf(std::filesystem::temp_directory_path(ec));
    if (ec) return ov::Error::wrap("打印失败", ec.message());
    auto made = auth::makeTempFile(dir, "ov_print_", ".pdf");
    if (!made) return ov::Error::wrap("打印失败", made.error());
    file.path = *made;
    return std::nullopt;
}

}  // namespace

ov::Result<MergedOutcome> App::PrintMergedSheets(sheets::SheetPlan plan, bool direct) {
    auto* ctx = context();
    if (!ctx) return ov::Error(kNoContext);
    if (auto unreadable = readSources(plan); !unreadable.empty()) return MergedOutcome{"", unreadable, {}};
    // The documents live only for this print.
    TempPdf handOver, drawn;
    if (auto err = makeTempPdf(handOver)) return *err;

    // The worker writes the sheets as the printer is handed them (each on
    // A4, the zoom applied), without drawing them: a printer that takes PDF
    // gets that file as it is.
    app::SheetsJob job;
    job.kind = app::SheetsJobKind::Print;
    job.output = handOver.path;
    job.program = sheetsProgram_;
    auto written = app::runSheetsJob(plan, job, errorLogOf(ctx));
    if (!written) return written.error();
    if (!written->missing.empty()) return MergedOutcome{"", {}, written->missing};

    shell::PdfPrint print;
    print.path = handOver.path;
    print.pages = static_cast<int>(plan.sheets.size());
    print.firstLandscape = !plan.sheets.empty() && plan.sheets[0].width > plan.sheets[0].height;
    const auto names = app::sheetNames(plan);
    plan = {};
    // Only for a printer that does not take PDF: the worker draws the
    // document again, so this process draws what it has drawn and checked.
    print.drawable = [&]() -> ov::Result<std::string> {
        if (auto err = makeTempPdf(drawn)) return *err;
        app::SheetsJob render;
        render.kind = app::SheetsJobKind::Render;
        render.input = handOver.path;
        render.output = drawn.path;
        render.pageNames = names;
        render.program = sheetsProgram_;
        auto rendered = app::runSheetsJob({}, render, errorLogOf(ctx));
        if (!rendered) return rendered.error();
        return drawn.path;
    };
    MergedOutcome outcome;
    auto printed = printKeepingSettings(direct, [&](const shell::PrintOptions& options) {
        print.options = options;
        return ctx->printPdfFile(print);
    }, &outcome.printed);
    if (printed) return *printed;
    return outcome;
}
