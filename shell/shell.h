#pragma once
// The platform layer: one window with an embedded web view, the page's bridge
// (bound methods, events, file drop), dialogs, printing and the logger.
// Portable interface; the backend is chosen by CMake (shell/gtk on Linux).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"
#include "shell/assets.h"
#include "shell/logger.h"

namespace shell {

using Json = nlohmann::ordered_json;

struct Rgba {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct FileFilter {
    std::string displayName;  // "发票文件 (*.pdf, …)"
    std::string pattern;      // "*.pdf;*.png"
};

struct OpenDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    bool showHiddenFiles = false;
};

// What a print asks beyond its document.
struct PrintOptions {
    // The settings the last print that went out used, as the backend wrote
    // them (its own text; "" when none are kept).
    std::string kept;
    // Print with `kept` without the dialog; the dialog opens when none are kept.
    bool direct = false;
};

// How a print ended.
struct PrintOutcome {
    bool printed = false;  // false: the dialog was cancelled
    // The settings the print used, to keep for the next one ("" when cancelled).
    std::string settings;
};

struct PdfPrint {
    std::string path;
    int pages = 0;
    bool firstLandscape = false;  // for the dialog's page setup
    PrintOptions options;
    // The path of a document made from `path` that this process may draw:
    // called, off the UI thread, only for a printer that does not take PDF.
    std::function<ov::Result<std::string>()> drawable;
};

// The handle the start-up hook receives and the App keeps. Every member may be
// called from any thread; the backend marshals to the UI thread itself.
class Context {
public:
    virtual ~Context() = default;
    // Sends a named event with a payload to the page; order is kept.
    virtual void emit(const std::string& name, const Json& payload) = 0;
    // Native multi-file open dialog. Blocks the calling (non-UI) thread until
    // the user answers; an empty list means cancelled.
    virtual ov::Result<std::vector<std::string>> openMultipleFiles(const OpenDialogOptions& options) = 0;
    // Prints the view's current document: with the print dialog, opened
    // with the kept settings, or with `options.direct` at once with them.
    // Returns once the print has been handed over or the dialog cancelled.
    virtual ov::Result<PrintOutcome> printWindow(const PrintOptions& options) = 0;
    // Prints the merged sheets (a PDF whose pages are A4 in their own
    // orientation, the zoom applied) the same way. A printer that takes PDF
    // is handed the file as it is; for one that does not, `drawable` makes
    // a document this process may draw page by page. Returns once the job
    // has been handed over or the dialog cancelled; the files may be removed then.
    virtual ov::Result<PrintOutcome> printPdfFile(const PdfPrint& print) = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    // Shows a saved file in the desktop's file manager (selected where the
    // file manager can), else opens its folder. Not waited for; failures ignored.
    // Platform-specific: Explorer "/select," on Windows, FileManager1 over D-Bus on Linux.
    virtual void revealFile(const std::string& path) = 0;
    // The user's documents folder, or "" when the desktop names none.
    // Platform-specific: XDG_DOCUMENTS_DIR (user-dirs.dirs) on Linux, the
    // Documents known folder on Windows.
    virtual std::string documentsDir() { return {}; }
    // A later start of the program hands its files to this window. An update
    // lets go of that before it starts the new version, so the new version's
    // window is the one later starts find; and takes it back when the new
    // version could not be installed or started.
    virtual void releaseSingleInstance() {}
    virtual void resumeSingleInstance() {}
    virtual Logger& logger() = 0;
};

// A bound method: JSON arguments in (an array), JSON result out, or an error
// whose text rejects the page's promise. Runs on a thread of its own.
using BoundMethod = std::function<ov::Result<Json>(const Json& args)>;

// What the source route answers: `bytes`, from `offset` on, of a file of
// `total` bytes; or, for a whole file, an open descriptor at its start that
// the shell reads to its end and closes (the file never held whole).
struct SourceBody {
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    int fd = -1;
};

struct Options {
    std::string title;
    int minWidth = 0;
    int minHeight = 0;
    Rgba background;
    const AssetTable* assets = nullptr;
    std::map<std::string, BoundMethod> methods;  // exposed as window.App.<name>
    // Absolute paths from the command line: imported as a drop would be, in
    // this window or, when one is already open for this user, display and
    // configuration, in that one (run() then returns at once, no window shown).
    std::vector<std::string> openPaths;
    // The bytes of a file read for the page, by the id the host gave it; the
    // page fetches them from "/sources/<id>" on the shell's own origin, whole
    // or (a request's Range) `length` bytes from `offset` on (length 0: all
    // from there). Runs on a thread of its own. Without it that route
    // answers 404.
    std::function<ov::Result<SourceBody>(const std::string& id, std::uint64_t offset, std::uint64_t length)> sourceFile;
    std::function<void(Context&)> onStartup;     // runs on a thread of its own
    std::function<void()> onShutdown;            // after the window has closed
    Logger* logger = nullptr;
};

// Opens the window and runs until it closes. An error when the shell cannot start.
ov::Status run(const Options& options);

}  // namespace shell
