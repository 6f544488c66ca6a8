// The merged PDF written by the host from the page's sheet plan, and the
// same document printed: the invoices' own pages, as vectors.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "app/sheets_process.h"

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
    std::remove((*path + ".part").c_str());
    if (!written) return written.error();
    if (!written->missing.empty()) return MergedOutcome{"", {}, written->missing};
    revealSaved(*path);
    return MergedOutcome{*path, {}, {}};
}

ov::Result<MergedOutcome> App::PrintMergedSheets(sheets::SheetPlan plan) {
    auto* ctx = context();
    if (!ctx) return ov::Error(kNoContext);
    if (auto unreadable = readSources(plan); !unreadable.empty()) return MergedOutcome{"", unreadable, {}};
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "ov_print_XXXXXX.pdf").string();
    if (ec) return ov::Error::wrap("打印失败", ec.message());
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return ov::Error::wrap("打印失败", "mkstemps: " + std::string(std::strerror(errno)));
    ::close(fd);
    // The document lives only for this print.
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } cleanup{pattern};

    // The worker writes the print-ready document (each sheet on A4, the zoom
    // applied) after drawing it once itself; this process prints it as it is.
    app::SheetsJob job;
    job.kind = app::SheetsJobKind::Print;
    job.output = pattern;
    job.program = sheetsProgram_;
    auto written = app::runSheetsJob(plan, job, errorLogOf(ctx));
    if (!written) return written.error();
    if (!written->missing.empty()) return MergedOutcome{"", {}, written->missing};
    plan = {};
    if (auto err = ctx->printPdfFile(pattern, 1)) return *err;
    return MergedOutcome{};
}
