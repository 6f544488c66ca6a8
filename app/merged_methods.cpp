// The merged PDF written by the host from the page's sheet plan, and the
// same document printed: the invoices' own pages, as vectors.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "sheets/merged_document.h"

namespace {

constexpr const char* kNoContext = "应用上下文未初始化";

sheets::ErrorLog errorLogOf(shell::Context* ctx) {
    return [ctx](const std::string& line) {
        if (ctx) ctx->logger().error(line);
    };
}

}  // namespace

ov::Result<MergedOutcome> App::SaveMergedPdf(const sheets::SheetPlan& plan, const std::string& fileName,
                                             const std::string& targetDir) {
    auto path = savePathFor(fileName, targetDir);
    if (!path) return path.error();
    auto written = sheets::writeMergedDocument(plan, *path, errorLogOf(context()));
    if (!written) return written.error();
    if (!written->missing.empty()) return MergedOutcome{"", written->missing};
    revealSaved(*path);
    return MergedOutcome{*path, {}};
}

ov::Result<MergedOutcome> App::PrintMergedSheets(const sheets::SheetPlan& plan) {
    auto* ctx = context();
    if (!ctx) return ov::Error(kNoContext);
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

    auto written = sheets::writeMergedDocument(plan, pattern, errorLogOf(ctx));
    if (!written) return ov::Error::wrap("打印失败", written.error());
    if (!written->missing.empty()) return MergedOutcome{"", written->missing};
    if (auto err = ctx->printPdfFile(pattern, plan.zoom)) return *err;
    return MergedOutcome{};
}
