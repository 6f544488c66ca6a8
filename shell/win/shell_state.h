#pragma once
// What the WebView2 backend's files share: the window's state and the
// context handle the App keeps. The UI thread owns the window, the
// controller and the view; other threads reach them only through
// ui::invoke (ui_thread.h).

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <WebView2.h>

#include "shell/shell.h"
#include "shell/win/single_instance.h"
#include "shell/win/com.h"
#include "shell/win/window_place.h"

namespace shell::win {

struct ShellState;

class WinContext final : public Context {
public:
    WinContext(std::shared_ptr<ShellState> state, Logger& logger) : state_(std::move(state)), logger_(logger) {}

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
    std::shared_ptr<ShellState> state_;
    Logger& logger_;
};

struct ShellState {
    const Options* options = nullptr;
    Logger* logger = nullptr;
    HWND window = nullptr;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    // The hidden view the last merged PDF was printed from (print.cpp).
    ComPtr<ICoreWebView2Controller> printController;
    std::atomic<bool> alive{true};
    std::atomic<bool> closedDown{false};  // window.cpp's closeDown has run
    std::unique_ptr<WinContext> context;
    // The bound methods as the bridge runs them (waiting for the start-up hook).
    std::map<std::string, BoundMethod> methods;
    // Bound calls wait for the start-up hook so they always see a complete App.
    std::shared_future<void> started;
    // Paths from the command line, or handed over by later starts, that wait
    // for the page to load (open_in_window.cpp). UI thread only.
    bool pageLoaded = false;
    std::vector<std::string> pendingOpen;
    std::unique_ptr<SingleInstance> instance;
    WindowPlace place;
};

inline bool isAlive(const std::shared_ptr<ShellState>& state) { return state && state->alive.load(); }

// Sends one message (JSON text) to the page, when the view is there. UI thread.
void postToPage(const std::shared_ptr<ShellState>& state, const std::string& json);

}  // namespace shell::win
