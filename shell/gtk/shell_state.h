#pragma once
// What the GTK backend's files share: the window's state and the context
// handle the App keeps. The UI thread owns every GTK and WebKit object here;
// other threads reach them only through ui::invoke (ui_thread.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/gtk/single_instance.h"

namespace shell::gtk {

struct ShellState;

// The context handle the App keeps. Everything it does is marshalled onto
// the UI thread; once the window is gone it quietly does nothing.
class GtkContext final : public Context {
public:
    explicit GtkContext(std::shared_ptr<ShellState> state, Logger& logger) : state_(std::move(state)), logger_(logger) {}

    void emit(const std::string& name, const Json& payload) override;
    ov::Result<std::vector<std::string>> openMultipleFiles(const OpenDialogOptions& options) override;
    ov::Result<PrintOutcome> printWindow(const PrintOptions& options) override;
    ov::Result<PrintOutcome> printPdfFile(const PdfPrint& request) override;
    void setAlwaysOnTop(bool onTop) override;
    void revealFile(const std::string& path) override;
    ov::Status showInFileManager(const std::string& path) override;
    ov::Status openWithDefaultApp(const std::string& path) override;
    std::string documentsDir() override;
    void releaseSingleInstance() override;
    void resumeSingleInstance() override;
    Logger& logger() override { return logger_; }

private:
    // Info lines about the print, from any thread.
    std::function<void(const std::string&)> logLine();

    std::shared_ptr<ShellState> state_;
    Logger& logger_;
};

struct ShellState {
    const Options* options = nullptr;
    Logger* logger = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> alive{true};
    std::unique_ptr<GtkContext> context;

    // Bound calls wait for the start-up hook so they always see a complete App.
    std::shared_future<void> started;

    // Answers of finished bound calls, by the page's call id, until the page
    // takes them (bridge.cpp). UI thread only.
    struct Answer {
        std::string json;
        gint64 finishedAt = 0;  // monotonic, microseconds
    };
    std::map<std::string, Answer> answers;

    // File drop: the URI list of the drag in progress, kept from the data that
    // WebKit requested during the motion (GTK 3 sends drag-leave before drag-drop).
    GdkDragContext* dragContext = nullptr;
    std::vector<std::string> dragPaths;

    // Paths from the command line, or handed over by later starts, that wait
    // for the page to load (single_instance.cpp).
    bool pageLoaded = false;
    std::vector<std::string> pendingOpen;
    // Holds this window's key; null when the key could not be had.
    std::unique_ptr<SingleInstance> instance;
};

inline bool isAlive(const std::shared_ptr<ShellState>& state) { return state && state->alive.load(); }

std::string jsonToString(const Json& json);

// Runs a script in the page's top frame, when the window is still there.
void evaluate(const std::shared_ptr<ShellState>& state, const std::string& script);

// Gives memory that large calls used back to the system (see bridge.cpp).
void returnFreedMemory();

}  // namespace shell::gtk
