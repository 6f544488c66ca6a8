#pragma once
// The bound object: the methods the page calls, and the start-up and shut-down
// steps of the shell.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/invoice_session.h"
#include "app/ledger_access.h"
#include "app/bridge_codec.h"
#include "app/source_files.h"
#include "app/worker_process.h"
#include "clientlib/auth/api_client.h"
#include "clientlib/auth/error.h"
#include "imaging/page_text.h"
#include "imaging/paper.h"
#include "sheets/sheet_plan.h"
#include "workbook/invoice_workbook.h"
#include "shell/shell.h"

// What the merged-document methods give: the written path (saving), or what
// the host needs from the page first: the bytes of sources named by an id it
// could not read back, or images of pages it could not read.
struct MergedOutcome {
    std::string path;
    std::vector<int> needSources;
    std::vector<sheets::MissingPage> missing;
    bool printed = false;  // printing: the print went out (not cancelled)
};

// Told to the page after an output was recorded in the ledger (or could not
// be): { route, recorded } or { route, error }.
inline constexpr const char* kLedgerRecordedEvent = "app:ledger:recorded";

class App {
public:
    App() = default;

    void startup(shell::Context& ctx);
    void shutdown();

    // Bound methods (JSON adapters in boundMethods()).
    ov::Result<std::vector<auth::InvoiceFileData>> OpenInvoiceFiles();
    ov::Result<std::vector<auth::InvoiceFileData>> LoadInvoiceFiles(const std::vector<std::string>& paths);
    ov::Result<std::string> SaveGeneratedFile(const std::string& fileName, const std::string& content,
                                              const std::string& targetDir);
    // The view's own print; `direct`: with the kept settings, without the
    // dialog (the dialog when none are kept).
    // `wentOut`, when given: whether the print went out (not cancelled).
    ov::Status PrintPreviewWindow(bool direct = false, bool* wentOut = nullptr);
    // The same files as OpenInvoiceFiles and LoadInvoiceFiles without their
    // bytes: the page fetches each from the shell's source route by its id
    // (sourceFile), so no batch of base64 crosses the bridge as one answer.
    ov::Result<std::vector<auth::InvoiceFileData>> OpenInvoiceFileSources();
    // `overLimits`: a PDF over its kind's limit is taken all the same (the
    // user asked to import it anyway).
    ov::Result<std::vector<auth::InvoiceFileData>> LoadInvoiceFileSources(const std::vector<std::string>& paths,
                                                                          bool overLimits = false);
    // The bytes of a file read for the page, by its id, for the shell's
    // source route; an error once the file holds other bytes.
    ov::Result<std::string> sourceFile(const std::string& id) const;
    // What the source route answers: the file whole, as a descriptor, or a
    // part of it (a request's range).
    ov::Result<shell::SourceBody> sourceBody(const std::string& id, std::uint64_t offset, std::uint64_t length) const;
    // The merged PDF written from the page's sheet plan (sheets/), and the
    // same document printed. A source may name a file read for the page by
    // its id instead of carrying its bytes. Both answer, instead of their
    // usual result, the sources whose files changed since (their bytes are
    // then sent along), or the PDF pages that could not be read when the plan
    // carried no page image for them (the page sends those images along).
    ov::Result<MergedOutcome> SaveMergedPdf(sheets::SheetPlan plan, const std::string& fileName,
                                            const std::string& targetDir);
    // Printing opens the dialog with the kept print settings, or with
    // `direct` prints with them at once; a print that went out keeps its own.
    ov::Result<MergedOutcome> PrintMergedSheets(sheets::SheetPlan plan, bool direct = false);
    // How many threads the machine runs at once: the page sizes its pool of
    // drawing workers by it (the web engine rounds its own figure up to 4
    // against fingerprinting, which on a two-core machine doubles the pool).
    int GetProcessorCount() const;
    // The page's invoice list, kept in the session file as it changes
    // ({ layout, sortPending, entries: [{ sourceId, name, fields }] }; an empty list
    // removes the file), and the kept list with a fresh id for each file
    // (null when there is none). See app/invoice_session.h.
    ov::Status SaveInvoiceSession(const shell::Json& session);
    ov::Result<shell::Json> LoadInvoiceSession();
    // A photo of an invoice on a desk straightened (imaging/paper.h): the
    // sheet's corners and the flat page as a JPEG, or no corners where the
    // picture is flat already. Off the UI thread, like every bound call.
    ov::Result<imaging::StraightenedPhoto> StraightenInvoiceImage(const bridge::PictureArg& picture);
    // The printed words of a picture (straightened and turned as the page
    // names it), with their boxes (imaging/page_text.h). At most one page
    // per processor is read at a time; more wait.
    ov::Result<imaging::PageText> ReadInvoicePageText(const bridge::PictureArg& picture);
    // The page's layout settings kept between runs (app/sheet_settings.h):
    // the kept object, or null when there is none.
    ov::Result<shell::Json> LoadSheetSettings() const;
    ov::Status SaveSheetSettings(const shell::Json& settings) const;
    // A file this run saved (any of the save methods), shown selected in the
    // desktop's file manager, or opened in the desktop's program for its
    // type. Any other path is refused. Errors: "打开文件夹失败: …",
    // "打开文件失败: …".
    ov::Status ShowSavedFile(const std::string& path);
    // The invoice spreadsheet the page laid out (workbook/invoice_workbook.h),
    // saved under SaveGeneratedFile's name and directory rules; the path.
    ov::Result<std::string> SaveInvoiceSpreadsheet(const workbook::Book& book, const std::string& fileName,
                                                   const std::string& targetDir);
    ov::Status OpenSavedFile(const std::string& path);
    // The version and the folders saved files go to, for the page's About.
    shell::Json GetAppInfo() const;
    // Whether the file behind the id is the one its issuer signed
    // (signatures/report.h's JSON: verdict, status, detail, signer, time,
    // signatures). At most one file per core is checked at a time.
    ov::Result<shell::Json> VerifyInvoiceSignature(const std::string& sourceId);
    // A root certificate the user chooses for checking the signers' chains,
    // kept in signature_roots.pem beside the device state file: the kept
    // roots' names, or null (cancelled, none kept).
    ov::Result<shell::Json> ChooseSignatureRootCertificate();
    ov::Result<shell::Json> KeepSignatureRootCertificate(const std::string& path);
    ov::Result<shell::Json> SignatureRootCertificate() const;
    ov::Status ForgetSignatureRootCertificate();
    ov::Result<auth::UpdateCheckResult> CheckAppUpdate();
    ov::Status SubmitWish(const std::string& feature, const std::string& phone);
    ov::Status StartAppUpdate(const std::string& url);

    // The directory a generated file goes to for the page's target directory
    // ("pdf", "xlsx", blank or absolute); see app/save_location.h. For every
    // method that saves what the page names by such a target.
    std::string saveDirectory(const std::string& targetDir) const;

    // The table handed to the shell: method name -> JSON adapter.
    std::map<std::string, shell::BoundMethod> boundMethods();

    shell::Context* context() const { return ctx_.load(); }

    // The executable started in worker mode for the merged PDF and printing
    // (app/sheets_process.h): this one, unless tests name the app's.
    void useSheetsWorker(std::string program) { sheetsProgram_ = std::move(program); }
    auth::APIClient* authClient() const { return authClient_.load(); }

private:
    // The files the user picks in the open dialog; none when cancelled.
    ov::Result<std::vector<std::string>> chooseInvoiceFiles();
    // The files at `paths` (folders opened), with or without their base64.
    ov::Result<std::vector<auth::InvoiceFileData>> readInvoiceFiles(const std::vector<std::string>& paths,
                                                                    bool withContent, bool overLimits = false);
    // A plain file name, or "保存文件失败: …" before anything is read or written.
    static ov::Status checkSaveName(const std::string& fileName);
    // The checked file name in the resolved target directory (which is
    // created), numbered when the name is taken and claimed; shared by every
    // method that saves a file for the page.
    ov::Result<std::string> savePathFor(const std::string& fileName, const std::string& targetDir);
    // Shows a saved file in the file manager, and remembers it as one the
    // page may ask to show or open again.
    void revealSaved(const std::string& path);
    bool savedThisRun(const std::string& path) const;
    ov::Status onSavedFile(const std::string& path, const char* step,
                           const std::function<ov::Status(shell::Context&, const std::string&)>& act);

    // The bytes of a picture the page names by id or sends.
    ov::Result<std::string> pictureBytes(const bridge::PictureArg& picture) const;

    // Runs `print` with the kept print settings, and keeps the settings of a
    // print that went out.
    ov::Status printKeepingSettings(bool direct,
                                    const std::function<ov::Result<shell::PrintOutcome>(const shell::PrintOptions&)>& print,
                                    bool* wentOut = nullptr);
    // Fills in the bytes of the sources the plan names by id; the indices of
    // those whose files cannot be read back as they were.
    std::vector<int> readSources(sheets::SheetPlan& plan) const;
    // The ledger's bound methods (app/ledger_methods.cpp).
    void addLedgerMethods(std::map<std::string, shell::BoundMethod>& m);
    // Records an output that went out by `route` when the page sent its
    // invoices along (args[optionsIndex].ledger) and recording is on. A
    // failure is logged and told to the page; the output stands.
    void recordOutput(const char* route, const shell::Json& args, std::size_t optionsIndex);

    // The records for the page, each with the id of its file.
    ov::Result<shell::Json> fileRecords(const ov::Result<std::vector<auth::InvoiceFileData>>& files,
                                        bool withContent = true);

    app::SourceFiles sourceFiles_;
    app::LedgerAccess ledger_{"", ""};
    mutable std::mutex savedMutex_;
    std::set<std::string> savedPaths_;
    // Made by startup(); none when the system names no configuration directory.
    std::unique_ptr<app::SessionStore> sessionStore_;
    std::string sheetsProgram_ = app::selfProgram();
    // Written once by startup(), then only read (bound calls run on other threads).
    std::atomic<shell::Context*> ctx_{nullptr};
    std::atomic<auth::APIClient*> authClient_{nullptr};
    std::unique_ptr<auth::APIClient> ownedClient_;
};
