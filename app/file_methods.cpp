// The file bridge: the open dialog, reading dropped paths, saving generated
// files and printing the page.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/save_location.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/text.h"
#include "clientlib/auth/fs_path.h"

namespace {

constexpr const char* kNoContext = "应用上下文未初始化";

// The page passes a plain file name ("电子发票合并打印-….pdf"). Anything that
// could leave the target directory is refused before a byte is written.
ov::Status checkPlainFileName(const std::string& fileName) {
    if (fileName.empty()) return ov::Error("文件名为空");
    if (fileName == "." || fileName == ".." || fileName.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return ov::Error("文件名不合法: " + fileName);
    }
    return std::nullopt;
}

}  // namespace

ov::Result<std::vector<std::string>> App::chooseInvoiceFiles() {
    auto* ctx = context();
    if (!ctx || !authClient()) return ov::Error(kNoContext);

    shell::OpenDialogOptions options;
    options.title = "选择发票文件";
    options.filters.push_back({"发票文件 (*.pdf, *.ofd, *.xml, *.zip, *.png, *.jpg, *.jpeg)",
                               "*.pdf;*.ofd;*.xml;*.zip;*.png;*.jpg;*.jpeg"});
    options.showHiddenFiles = false;
    auto chosen = ctx->openMultipleFiles(options);
    if (!chosen) return ov::Error::wrap("打开文件对话框失败", chosen.error());
    return *chosen;
}

ov::Result<std::vector<auth::InvoiceFileData>> App::OpenInvoiceFiles() {
    auto chosen = chooseInvoiceFiles();
    if (!chosen) return chosen.error();
    return LoadInvoiceFiles(*chosen);
}

ov::Result<std::vector<auth::InvoiceFileData>> App::readInvoiceFiles(const std::vector<std::string>& paths,
                                                                     bool withContent, bool overLimits) {
    if (paths.empty()) return std::vector<auth::InvoiceFileData>{};
    auto* client = authClient();
    if (!client) return ov::Error(kNoContext);
    return client->LoadInvoiceFiles(paths, withContent, overLimits);
}

ov::Result<std::vector<auth::InvoiceFileData>> App::LoadInvoiceFiles(const std::vector<std::string>& paths) {
    return readInvoiceFiles(paths, true);
}

ov::Result<std::vector<auth::InvoiceFileData>> App::OpenInvoiceFileSources() {
    auto chosen = chooseInvoiceFiles();
    if (!chosen) return chosen.error();
    return LoadInvoiceFileSources(*chosen);
}

ov::Result<std::vector<auth::InvoiceFileData>> App::LoadInvoiceFileSources(const std::vector<std::string>& paths,
                                                                          bool overLimits) {
    return readInvoiceFiles(paths, false, overLimits);
}

ov::Result<std::string> App::sourceFile(const std::string& id) const { return sourceFiles_.read(id); }

ov::Result<shell::SourceBody> App::sourceBody(const std::string& id, std::uint64_t offset, std::uint64_t length) const {
    auto part = sourceFiles_.readPart(id, offset, length);
    if (!part) return part.error();
    return shell::SourceBody{std::move(part->bytes), part->offset, part->total, part->fd};
}

std::string App::saveDirectory(const std::string& targetDir) const {
    app::SaveBases bases;
    if (auto* ctx = context()) bases.documentsDir = ctx->documentsDir();
    // Where the window names none, the system may (Windows' Documents folder).
    if (bases.documentsDir.empty()) bases.documentsDir = auth::userDocumentsDir();
    bases.homeDir = auth::userHomeDir();
    // The configuration is fixed at build time, so the default one names
    // the same directory as the client's copy would.
    const auto* client = authClient();
    auto cfg = client ? client->config() : auth::defaultClientConfig();
    bases.defaultOutputDir = auth::textOf(auth::pathOf(auth::appConfigDir(cfg)) / "output");
    return app::resolveSaveDir(auth::trimSpace(targetDir), bases);
}

ov::Status App::checkSaveName(const std::string& fileName) {
    if (auto err = checkPlainFileName(fileName)) return ov::Error::wrap("保存文件失败", *err);
    return std::nullopt;
}

ov::Result<std::string> App::savePathFor(const std::string& fileName, const std::string& targetDir) {
    if (auto err = checkSaveName(fileName)) return *err;

    const std::string dir = saveDirectory(targetDir);
    if (auto err = auth::makeDirs(dir, 0755)) return ov::Error::wrap("创建保存目录失败", *err);

    auto path = app::claimFreePath(dir, fileName);
    if (!path) return ov::Error::wrap("保存文件失败", path.error());
    return *path;
}

void App::revealSaved(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(savedMutex_);
        savedPaths_.insert(path);
    }
    // The file manager needs an absolute path; the page gets the path as written.
    if (auto* ctx = context()) {
        std::error_code ec;
        auto shown = std::filesystem::absolute(auth::pathOf(path), ec);
        ctx->revealFile(ec ? path : auth::textOf(shown.lexically_normal()));
    }
}

bool App::savedThisRun(const std::string& path) const {
    std::lock_guard<std::mutex> lock(savedMutex_);
    return savedPaths_.count(path) > 0;
}

namespace {

// The page names a file by the path a save answered; only those are shown
// or opened, and only while they are still there.
ov::Status checkSavedFile(bool saved, const std::string& path) {
    if (!saved) return ov::Error("不是本次保存的文件: " + path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(auth::pathOf(path), ec)) return ov::Error("文件已不存在: " + path);
    return std::nullopt;
}

}  // namespace

ov::Result<std::string> App::SaveInvoiceSpreadsheet(const workbook::Book& book, const std::string& fileName,
                                                    const std::string& targetDir) {
    auto path = savePathFor(fileName, targetDir);
    if (!path) return path.error();
    if (auto err = workbook::writeBook(book, *path)) {
        auth::removeLeftover(*path);
        return ov::Error::wrap("保存文件失败", *err);
    }
    revealSaved(*path);
    return *path;
}

// `act` on the absolute path of a file this run saved; errors under `step`.
ov::Status App::onSavedFile(const std::string& path, const char* step,
                            const std::function<ov::Status(shell::Context&, const std::string&)>& act) {
    auto* ctx = context();
    if (!ctx) return ov::Error(kNoContext);
    if (auto err = checkSavedFile(savedThisRun(path), path)) return ov::Error::wrap(step, *err);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(auth::pathOf(path), ec);
    if (auto err = act(*ctx, ec ? path : auth::textOf(absolute.lexically_normal()))) return ov::Error::wrap(step, *err);
    return std::nullopt;
}

ov::Status App::ShowSavedFile(const std::string& path) {
    return onSavedFile(path, "打开文件夹失败",
                       [](shell::Context& ctx, const std::string& file) { return ctx.showInFileManager(file); });
}

ov::Status App::OpenSavedFile(const std::string& path) {
    return onSavedFile(path, "打开文件失败",
                       [](shell::Context& ctx, const std::string& file) { return ctx.openWithDefaultApp(file); });
}

ov::Result<std::string> App::SaveGeneratedFile(const std::string& fileName, const std::string& content,
                                                const std::string& targetDir) {
    auto path = savePathFor(fileName, targetDir);
    if (!path) return path.error();
    if (auto err = auth::writeWholeFile(*path, content, 0644)) {
        auth::removeLeftover(*path);
        return ov::Error::wrap("保存文件失败", *err);
    }
    revealSaved(*path);
    return *path;
}

