// Placeholder until the file bridge lands: refuses clearly.
#include "app/app.h"

ov::Result<std::vector<auth::InvoiceFileData>> App::OpenInvoiceFiles() { return ov::Error("打开文件尚不可用"); }
ov::Result<std::vector<auth::InvoiceFileData>> App::LoadInvoiceFiles(const std::vector<std::string>&) {
    return ov::Error("读取文件尚不可用");
}
ov::Result<std::string> App::SaveGeneratedFile(const std::string&, const std::string&, const std::string&) {
    return ov::Error("保存文件尚不可用");
}
ov::Status App::PrintPreviewWindow() {
    auto* ctx = context();
    if (!ctx) return ov::Error("应用上下文未初始化");
    return ctx->printWindow();
}
