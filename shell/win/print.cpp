// Printing. The host binds the merged-sheets print, so the page's prints
// reach printPdfFile: the merged PDF (the same vector document a save
// writes, its pages A4 in their own orientation) is loaded into a hidden
// view of its own, whose PDF viewer prints it page by page at its own size
// through the system's print dialog. That is the one document the user also
// saves, so paper and file match; the page's print copy (full-size sheet
// bitmaps, printWindow) stays for a page without that method.
//
// Platform-specific: WebView2's print dialog tells nobody what the user chose
// or whether they cancelled, so no settings are kept ("direct" prints open
// the dialog too) and a print counts as handed over once the dialog is up.
#include <atomic>
#include <future>
#include <string>

#include <windows.h>
#include <shlwapi.h>
#include <wininet.h>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"
#include "shell/win/shell_state.h"
#include "shell/win/ui_thread.h"

namespace shell::win {
namespace {

// The print's answer, given once (a view may report a load twice).
struct Answer {
    std::promise<ov::Result<PrintOutcome>> promise;
    std::atomic<bool> given{false};
    void set_value(ov::Result<PrintOutcome> value) {
        if (!given.exchange(true)) promise.set_value(std::move(value));
    }
};
using Done = std::shared_ptr<Answer>;

PrintOutcome handedOver() { return {true, ""}; }

void showDialog(ICoreWebView2* view, COREWEBVIEW2_PRINT_DIALOG_KIND kind, const Done& done) {
    ComPtr<ICoreWebView2_16> printable = ComPtr<ICoreWebView2>::share(view).as<ICoreWebView2_16>(IID_ICoreWebView2_16);
    if (!printable) {
        done->set_value(ov::Error("打印失败: WebView2 运行时版本过旧，不支持打印"));
        return;
    }
    const HRESULT hr = printable->ShowPrintUI(kind);
    if (FAILED(hr))
        done->set_value(ov::Error("打印失败: 无法打开打印窗口 (0x" + std::to_string(hr) + ")"));
    else
        done->set_value(handedOver());
}

}  // namespace

ov::Result<PrintOutcome> WinContext::printWindow(const PrintOptions&) {
    auto done = std::make_shared<Answer>();
    auto future = done->promise.get_future();
    auto state = state_;
    ui::invoke([state, done]() {
        if (!isAlive(state) || !state->view) {
            done->set_value(ov::Error("窗口已关闭"));
            return;
        }
        // The browser's own dialog, with its preview of the print copy.
        showDialog(state->view.get(), COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER, done);
    });
    return future.get();
}

ov::Result<PrintOutcome> WinContext::printPdfFile(const PdfPrint& request) {
    auto done = std::make_shared<Answer>();
    auto future = done->promise.get_future();
    auto state = state_;
    // The file's URL as the shell writes it (escaped, forward slashes).
    wchar_t url[INTERNET_MAX_URL_LENGTH] = {};
    DWORD urlLength = INTERNET_MAX_URL_LENGTH;
    if (FAILED(::UrlCreateFromPathW(auth::widen(request.path).c_str(), url, &urlLength, 0)))
        return ov::Error("打印失败: 合并的PDF路径无效");
    const std::wstring uri(url, urlLength);
    ui::invoke([state, done, uri]() {
        if (!isAlive(state) || !state->environment) {
            done->set_value(ov::Error("窗口已关闭"));
            return;
        }
        auto onController = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                    ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [state, done, uri](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
                ComPtr<ICoreWebView2> view;
                if (FAILED(hr) || !controller || FAILED(controller->get_CoreWebView2(view.put())) || !view) {
                    done->set_value(ov::Error("打印失败: 无法载入合并的PDF"));
                    return S_OK;
                }
                controller->put_IsVisible(FALSE);
                // The last print's view goes when the next one comes.
                state->printController = ComPtr<ICoreWebView2Controller>::share(controller);
                EventRegistrationToken token{};
                auto onLoaded = handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                        ICoreWebView2NavigationCompletedEventArgs*>(
                    IID_ICoreWebView2NavigationCompletedEventHandler,
                    [done](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                        BOOL ok = FALSE;
                        args->get_IsSuccess(&ok);
                        if (!ok)
                            done->set_value(ov::Error("打印失败: 无法载入合并的PDF"));
                        else
                            showDialog(sender, COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM, done);
                        return S_OK;
                    });
                view->add_NavigationCompleted(onLoaded.get(), &token);
                if (FAILED(view->Navigate(uri.c_str()))) done->set_value(ov::Error("打印失败: 无法载入合并的PDF"));
                return S_OK;
            });
        if (state->printController) {
            state->printController->Close();
            state->printController.reset();
        }
        const HRESULT hr = state->environment->CreateCoreWebView2Controller(state->window, onController.get());
        if (FAILED(hr)) done->set_value(ov::Error("打印失败: 无法载入合并的PDF"));
    });
    return future.get();
}

}  // namespace shell::win
