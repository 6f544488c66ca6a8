// Both print routes open the dialog with the settings the last print used
// (app/print_settings.h), or print with them at once (直接打印), and keep what
// a print that went out used.
#include "app/app.h"
#include "app/print_settings.h"
#include "clientlib/auth/local_files.h"

namespace {

constexpr const char* kNoContext = "应用上下文未初始化";

std::string settingsDir() { return auth::appConfigDir(auth::defaultClientConfig()); }

}  // namespace

ov::Status App::printKeepingSettings(bool direct,
                                     const std::function<ov::Result<shell::PrintOutcome>(const shell::PrintOptions&)>& print,
                                     bool* wentOut) {
    shell::PrintOptions options;
    options.direct = direct;
    const std::string dir = settingsDir();
    options.kept = app::loadPrintSettings(dir);
    auto outcome = print(options);
    if (!outcome) return outcome.error();
    if (wentOut) *wentOut = outcome->printed;
    if (outcome->printed && !outcome->settings.empty() && outcome->settings != options.kept) {
        // The print went out; a settings file that cannot be written costs
        // only the next dialog's defaults.
        if (auto err = app::savePrintSettings(dir, outcome->settings))
            if (auto* ctx = context()) ctx->logger().error(err->message());
    }
    return std::nullopt;
}

ov::Status App::PrintPreviewWindow(bool direct, bool* wentOut) {
    auto* ctx = context();
    if (!ctx) return ov::Error(kNoContext);
    return printKeepingSettings(direct, [ctx](const shell::PrintOptions& options) { return ctx->printWindow(options); }, wentOut);
}
