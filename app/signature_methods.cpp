// Is each invoice file the one its issuer signed (signatures/)? Checked on
// the bound call's own thread, at most one file per core at a time; the root
// certificates the user may add are kept beside the device state file.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app.h"
#include "app/core_slots.h"
#include "clientlib/auth/local_files.h"
#include "signatures/verify.h"
#include "clientlib/auth/fs_path.h"

namespace {

app::CoreSlots& verificationSlots() {
    static app::CoreSlots slots;
    return slots;
}

std::string rootsPath() {
    return auth::textOf(auth::pathOf(auth::appConfigDir(auth::defaultClientConfig())) / "signature_roots.pem");
}

// The kept roots' names, "" when none are kept.
std::string keptRootNames() {
    std::ifstream in(auth::pathOf(rootsPath()), std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto roots = signatures::readRootCertificates(bytes);
    if (!roots) return {};
    std::string out;
    for (const auto& name : roots->names) out += (out.empty() ? "" : "、") + name;
    return out;
}

}  // namespace

ov::Result<shell::Json> App::VerifyInvoiceSignature(const std::string& sourceId) {
    if (!sourceFiles_.locatorOf(sourceId)) return ov::Error("验证签名失败: 未知的文件: " + sourceId);
    app::CoreSlots::Held slot(verificationSlots());
    auto bytes = sourceFiles_.read(sourceId);
    // A file gone or changed since it was read is its own row's answer.
    if (!bytes) return signatures::toJson(signatures::unverifiable(bytes.error().message()));
    signatures::Options options;
    if (std::filesystem::exists(auth::pathOf(rootsPath()))) options.rootsFile = rootsPath();
    return signatures::toJson(signatures::verifyInvoiceFile(*bytes, options));
}

ov::Result<shell::Json> App::ChooseSignatureRootCertificate() {
    auto* ctx = context();
    if (!ctx) return ov::Error("选择根证书失败: 窗口尚未就绪");
    shell::OpenDialogOptions options;
    options.title = "选择根证书";
    options.filters.push_back({"证书文件 (*.cer, *.crt, *.pem, *.der)", "*.cer;*.crt;*.pem;*.der"});
    auto chosen = ctx->openMultipleFiles(options);
    if (!chosen) return ov::Error::wrap("选择根证书失败", chosen.error());
    if (chosen->empty()) return shell::Json(nullptr);
    return KeepSignatureRootCertificate(chosen->front());
}

ov::Result<shell::Json> App::KeepSignatureRootCertificate(const std::string& path) {
    std::ifstream in(auth::pathOf(path), std::ios::binary);
    if (!in) return ov::Error("选择根证书失败: 无法读取 " + path);
    std::string bytes;
    bytes.resize(std::size_t{1} << 20 | 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto roots = signatures::readRootCertificates(bytes);
    if (!roots) return ov::Error::wrap("选择根证书失败", roots.error());
    std::error_code ec;
    std::filesystem::create_directories(auth::pathOf(rootsPath()).parent_path(), ec);
    if (auto err = auth::writeFileAtomically(rootsPath(), roots->pem)) return ov::Error::wrap("选择根证书失败", *err);
    return shell::Json(keptRootNames());
}

ov::Result<shell::Json> App::SignatureRootCertificate() const {
    const std::string names = keptRootNames();
    return names.empty() ? shell::Json(nullptr) : shell::Json(names);
}

ov::Status App::ForgetSignatureRootCertificate() {
    std::error_code ec;
    std::filesystem::remove(auth::pathOf(rootsPath()), ec);
    if (ec) return ov::Error("移除根证书失败: " + ec.message());
    return std::nullopt;
}
