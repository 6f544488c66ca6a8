// Win32 + WebView2 backend of the shell: builds the window and the web
// view, wires the pieces each in a file of its own (bridge.cpp, scheme.cpp,
// dialogs.cpp, print.cpp, desktop.cpp, open_in_window.cpp) and runs the
// message loop.
//
// Threading: the UI thread (the one that calls run) owns the window, the
// controller and the view; WebView2 calls every handler on it. Bound calls
// run on threads of their own; anything they hand back is queued onto the
// UI thread through ui::post (one place, see ui_thread.h).
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <objbase.h>

#include "build_config.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/win_text.h"
#include "shell/shell.h"
#include "shell/win/bridge.h"
#include "shell/win/open_in_window.h"
#include "shell/win/runtime_offer.h"
#include "shell/win/scheme.h"
#include "shell/win/shell_state.h"
#include "shell/win/single_instance.h"
#include "shell/win/ui_thread.h"
#include "shell/win/web_process.h"

namespace shell {
namespace {

using win::ComPtr;
using win::ShellState;

constexpr const wchar_t* kWindowClass = L"OmvexInvoicePrintWindow";
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                                      ICoreWebView2EnvironmentOptions* options,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// The window procedure's state: set before the window is made, for the one
// window of the process.
std::shared_ptr<ShellState> gState;

int scaled(HWND hwnd, int pixels) { return ::MulDiv(pixels, static_cast<int>(::GetDpiForWindow(hwnd)), 96); }

void fitViewToWindow(ShellState& state) {
    if (!state.controller || !state.window) return;
    RECT bounds{};
    ::GetClientRect(state.window, &bounds);
    state.controller->put_Bounds(bounds);
}

// The window's outer rectangle as the place to keep, unless it is maximized
// or minimized (then the place it had stays).
void followPlace(ShellState& state) {
    if (!state.window || ::IsIconic(state.window)) return;
    state.place.maximized = ::IsZoomed(state.window) != 0;
    if (state.place.maximized) return;
    RECT r{};
    ::GetWindowRect(state.window, &r);
    state.place = {r.left, r.top, r.right - r.left, r.bottom - r.top, false, true};
}

// The window's end, once: later starts open a window of their own from
// here on, the place is kept and the shut-down step runs (after the
// start-up step has finished).
void closeDown(ShellState& state) {
    if (state.closedDown.exchange(true)) return;
    if (state.instance) state.instance->release();
    win::saveWindowPlace(state.place, state.options->windowPlaceFile);
    if (state.started.valid()) state.started.wait();
    if (state.options->onShutdown) state.options->onShutdown();
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    ShellState* state = gState.get();
    switch (message) {
        case WM_GETMINMAXINFO:
            if (state && state->options) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = scaled(hwnd, state->options->minWidth);
                info->ptMinTrackSize.y = scaled(hwnd, state->options->minHeight);
            }
            return 0;
        case WM_SIZE:
            if (state) {
                fitViewToWindow(*state);
                followPlace(*state);
            }
            return 0;
        case WM_MOVE:
            if (state) followPlace(*state);
            return 0;
        case WM_ACTIVATE:
            // The view takes the keyboard whenever the window does.
            if (state && state->controller && LOWORD(wparam) != WA_INACTIVE)
                state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            break;
        case WM_ENDSESSION:
            // Logging off or shutting down ends the process once this
            // returns: the window ends as if the user had closed it.
            if (wparam && state) closeDown(*state);
            return 0;
        case WM_DESTROY:
            if (state) {
                state->alive.store(false);
                if (state->controller) state->controller->Close();
                state->view.reset();
                state->controller.reset();
                state->window = nullptr;
            }
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Where the window opens: the kept place when it still fits a monitor's
// work area, else the default size centred on the primary monitor.
RECT openingRect(const Options& options, bool& maximized) {
    maximized = false;
    auto kept = win::readWindowPlace(options.windowPlaceFile);
    if (kept && kept->width >= options.minWidth && kept->height >= options.minHeight && kept->width <= 20000 &&
        kept->height <= 20000) {
        RECT r{kept->x, kept->y, kept->x + kept->width, kept->y + kept->height};
        // The title-bar band must lie on a monitor, so the user can reach it.
        RECT band{kept->x, kept->y, kept->x + 100, kept->y + 40};
        if (HMONITOR monitor = ::MonitorFromRect(&band, MONITOR_DEFAULTTONULL)) {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            RECT inside{};
            if (::GetMonitorInfoW(monitor, &info) && ::IntersectRect(&inside, &band, &info.rcWork) &&
                ::EqualRect(&inside, &band)) {
                maximized = kept->maximized;
                return r;
            }
        }
    }
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const UINT dpi = ::GetDpiForSystem();
    const int w = ::MulDiv(kDefaultWidth, static_cast<int>(dpi), 96);
    const int h = ::MulDiv(kDefaultHeight, static_cast<int>(dpi), 96);
    const int x = work.left + std::max(0L, (work.right - work.left - w) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - h) / 2);
    return {x, y, x + w, y + h};
}

std::string besideThisProgram(const wchar_t* name) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    const auto slash = self.find_last_of(L"\\/");
    return auth::narrow(self.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + name);
}

// The view's profile (cache, local storage) is this machine's, never roaming.
std::string userDataFolder() {
    auto local = auth::userDataDir();
    return auth::textOf(auth::pathOf(local ? *local : ".") / "omvex-invoice-print" / "WebView2");
}

// Made once the controller is there: the view's settings, the bridge, the
// asset origin, the policies, then the page.
void setUpView(const std::shared_ptr<ShellState>& state) {
    ICoreWebView2* view = state->view.get();
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(OV_TEST_BUILD ? TRUE : FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreDefaultScriptDialogsEnabled(TRUE);
        // As in the WebKit window: Ctrl+wheel is the page's own (its preview
        // zooms), and no browser key reloads the page (F5 would drop the
        // user's list) or prints it behind the page's back (Ctrl+P).
        settings->put_IsZoomControlEnabled(FALSE);
        if (auto settings3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto controller2 = state->controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        const Rgba& bg = state->options->background;
        // The view takes only an opaque colour (or none); the page paints over it.
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, bg.r, bg.g, bg.b});
    }
    win::installBridge(state);
    win::installScheme(state);
    win::watchPageLoads(state);
    win::watchWebProcess(state);
    fitViewToWindow(*state);
    state->view->Navigate(auth::widen(std::string(win::kOrigin) + "/").c_str());
}

// Starts making the view; a failure is logged and shown, and closes the window.
void createView(const std::shared_ptr<ShellState>& state, const std::string& loaderPath) {
    const auto failed = [state](const std::string& why) {
        win::showStartError(*state->logger, "无法创建界面: " + why);
        if (state->window) ::DestroyWindow(state->window);
    };
    HMODULE loader = ::LoadLibraryW(auth::widen(loaderPath).c_str());
    auto create = loader ? reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
                               ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                         : nullptr;
    if (!create) return failed("加载 WebView2Loader.dll 失败");
    auto onEnvironment = win::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                      ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [state, failed](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(hr) || !environment) {
                failed("WebView2 环境 (0x" + win::hex(hr) + ")");
                return S_OK;
            }
            if (!isAlive(state)) return S_OK;
            state->environment = ComPtr<ICoreWebView2Environment>::share(environment);
            auto onController = win::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                             ICoreWebView2Controller*>(
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                [state, failed](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
                    if (FAILED(hr) || !controller) {
                        failed("WebView2 控件 (0x" + win::hex(hr) + ")");
                        return S_OK;
                    }
                    if (!isAlive(state)) {
                        controller->Close();
                        return S_OK;
                    }
                    state->controller = ComPtr<ICoreWebView2Controller>::share(controller);
                    if (FAILED(controller->get_CoreWebView2(state->view.put())) || !state->view) {
                        failed("WebView2 视图");
                        return S_OK;
                    }
                    setUpView(state);
                    return S_OK;
                });
            const HRESULT started = environment->CreateCoreWebView2Controller(state->window, onController.get());
            if (FAILED(started)) failed("WebView2 控件 (0x" + win::hex(started) + ")");
            return S_OK;
        });
    const std::wstring dataFolder = auth::widen(userDataFolder());
    const HRESULT hr = create(nullptr, dataFolder.c_str(), nullptr, onEnvironment.get());
    if (FAILED(hr)) failed("WebView2 环境 (0x" + win::hex(hr) + ")");
}

}  // namespace

ov::Status run(const Options& options) {
    static Logger fallbackLogger;
    Logger& logger = options.logger ? *options.logger : fallbackLogger;
    if (!options.assets) return ov::Error("缺少页面资源");

    // WebView2 and the file dialog want a single-threaded apartment.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!win::ui::bindToCurrentThread()) return ov::Error("无法初始化图形界面: 消息窗口");

    auto state = std::make_shared<ShellState>();
    state->options = &options;
    state->logger = &logger;
    state->pendingOpen = options.openPaths;
    gState = state;

    // Before anything is shown: a window already open for this user and
    // configuration takes the files, and this start ends.
    auto instance = std::make_unique<win::SingleInstance>(win::SingleInstance::keyName(), logger);
    const auto claim = instance->claim({options.openPaths});
    if (claim == win::SingleInstance::Claim::HandedOver) return std::nullopt;
    if (claim == win::SingleInstance::Claim::Alone) instance.reset();
    if (instance) {
        state->instance = std::move(instance);
        state->instance->serve([state](win::OpenRequest request) {
            win::ui::post([state, request = std::move(request)]() { win::openInWindow(state, request); });
        });
    }

    // The runtime the view needs, offered for download when it is missing.
    const std::string loader = besideThisProgram(L"WebView2Loader.dll");
    if (auto ready = win::ensureRuntime(loader, options.title, logger); !ready.ok()) {
        if (state->instance) state->instance->release();
        return ready.error();
    } else if (!*ready) {
        if (state->instance) state->instance->release();
        return std::nullopt;  // declined, or the installer asks for a new start
    }

    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hIcon = ::LoadIconW(cls.hInstance, MAKEINTRESOURCEW(1));
    cls.hbrBackground =
        ::CreateSolidBrush(RGB(options.background.r, options.background.g, options.background.b));
    cls.lpszClassName = kWindowClass;
    ::RegisterClassExW(&cls);
    bool maximized = false;
    const RECT at = openingRect(options, maximized);
    HWND window = ::CreateWindowExW(0, kWindowClass, auth::widen(options.title).c_str(), WS_OVERLAPPEDWINDOW,
                                    at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                                    cls.hInstance, nullptr);
    if (!window) {
        if (state->instance) state->instance->release();
        return ov::Error::wrap("无法初始化图形界面", auth::win32Error("CreateWindow", "", ::GetLastError()));
    }
    state->window = window;
    state->context = std::make_unique<win::WinContext>(state, logger);
    std::promise<void> started;
    state->started = started.get_future().share();
    std::thread startup([&options, state, started = std::move(started)]() mutable {
        if (options.onStartup) options.onStartup(*state->context);
        started.set_value();
    });

    ::ShowWindow(window, maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ::UpdateWindow(window);
    followPlace(*state);
    createView(state, loader);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    closeDown(*state);
    startup.join();
    return std::nullopt;
}

}  // namespace shell
