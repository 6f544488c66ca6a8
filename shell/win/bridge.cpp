#include "shell/win/bridge.h"

#include "build_config.h"
#include "clientlib/auth/win_text.h"
#include "shell/win/bridge_messages.h"
#include "shell/win/ui_thread.h"

// shell/win/bridge.js and shell/bridge_shell.js, embedded at build time
// (cmake/embed_text.cmake).
extern const char kBridgeScript[];
extern const char kBridgeShellScript[];

namespace shell::win {
namespace {

constexpr std::string_view kNamesMark = "/*OV_METHOD_NAMES*/[]";
constexpr std::string_view kShellMark = "/*OV_SHELL_HUB*/";

// The paths of the File objects a drop message carries; only the host can
// read them.
std::vector<std::string> droppedPaths(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<std::string> paths;
    ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> args2 =
        ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::share(args).as<ICoreWebView2WebMessageReceivedEventArgs2>(
            IID_ICoreWebView2WebMessageReceivedEventArgs2);
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (!args2 || FAILED(args2->get_AdditionalObjects(objects.put())) || !objects || FAILED(objects->get_Count(&count)))
        return paths;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IUnknown> object;
        if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object) continue;
        auto file = object.as<ICoreWebView2File>(IID_ICoreWebView2File);
        LPWSTR path = nullptr;
        if (file && SUCCEEDED(file->get_Path(&path)) && path) {
            paths.push_back(auth::narrow(path));
            ::CoTaskMemFree(path);
        }
    }
    return paths;
}

void onMessage(const std::shared_ptr<ShellState>& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&raw)) || !raw) return;
    const std::string json = auth::narrow(raw);
    ::CoTaskMemFree(raw);
    PageMessage message = parsePageMessage(json);
    switch (message.kind) {
        case PageMessage::Kind::Call:
            runCall(state->methods, std::move(message), [state](std::string reply) {
                ui::post([state, reply = std::move(reply)]() { postToPage(state, reply); });
            });
            return;
        case PageMessage::Kind::OnTop:
            ::SetWindowPos(state->window, message.flag ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            postToPage(state, replyMessage(message.id, Json()));
            return;
        case PageMessage::Kind::Drop:
            postToPage(state, dropReply(message.id, droppedPaths(args)));
            return;
        case PageMessage::Kind::Invalid:
            if (!message.id.empty()) postToPage(state, replyMessage(message.id, ov::Error("无效的调用")));
            return;
    }
}

}  // namespace

std::string bridgeScript(const std::vector<std::string>& methodNames) {
    std::string script(kBridgeScript);
    if (const auto at = script.find(kShellMark); at != std::string::npos)
        script.replace(at, kShellMark.size(), kBridgeShellScript);
    if (const auto at = script.find(kNamesMark); at != std::string::npos)
        script.replace(at, kNamesMark.size(), Json(methodNames).dump());
    return script;
}

void postToPage(const std::shared_ptr<ShellState>& state, const std::string& json) {
    if (!isAlive(state) || !state->view) return;
    state->view->PostWebMessageAsJson(auth::widen(json).c_str());
}

void installBridge(const std::shared_ptr<ShellState>& state) {
    ICoreWebView2* view = state->view.get();
    std::vector<std::string> names;
    // Bound calls wait for the start-up hook so they always see a complete App.
    for (const auto& [name, method] : state->options->methods) {
        names.push_back(name);
        state->methods[name] = [state, method](const Json& args) {
            state->started.wait();
            return method(args);
        };
    }
    view->AddScriptToExecuteOnDocumentCreated(auth::widen(bridgeScript(names)).c_str(), nullptr);
#if OV_TEST_BUILD
    // The end-to-end tests reach parts of the page that no bound method shows
    // through this object, which the page fills.
    view->AddScriptToExecuteOnDocumentCreated(
        L"Object.defineProperty(window, '__ovTestHooks', { value: {}, enumerable: false });", nullptr);
#endif
    EventRegistrationToken token{};
    auto onWebMessage = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            onMessage(state, args);
            return S_OK;
        });
    view->add_WebMessageReceived(onWebMessage.get(), &token);
}

void WinContext::emit(const std::string& name, const Json& payload) {
    auto state = state_;
    ui::invoke([state, text = eventMessage(name, payload)]() { postToPage(state, text); });
}

void WinContext::setAlwaysOnTop(bool onTop) {
    auto state = state_;
    ui::invoke([state, onTop]() {
        if (isAlive(state) && state->window)
            ::SetWindowPos(state->window, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
}

}  // namespace shell::win
