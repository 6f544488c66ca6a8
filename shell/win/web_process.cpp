#include "shell/win/web_process.h"

#include "clientlib/auth/win_text.h"
#include "shell/reload_budget.h"
#include "shell/win/runtime_offer.h"
#include "shell/win/scheme.h"

namespace shell::win {

void watchWebProcess(const std::shared_ptr<ShellState>& state) {
    auto budget = std::make_shared<ReloadBudget>();
    EventRegistrationToken token{};
    auto onFailed = handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [state, budget](ICoreWebView2* view, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            Logger& logger = *state->logger;
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                showStartError(logger, "界面进程（WebView2）意外退出，程序将关闭。");
                if (isAlive(state) && state->window) ::DestroyWindow(state->window);
                return S_OK;
            }
            if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
                kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
                return S_OK;
            logger.error(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ? "页面进程无响应"
                                                                                             : "页面进程意外退出");
            if (!budget->take()) {
                logger.error("页面进程一分钟内多次退出，不再重新载入");
                return S_OK;
            }
            state->pageLoaded = false;
            view->Navigate(auth::widen(std::string(kOrigin) + "/?reload=crashed").c_str());
            return S_OK;
        });
    state->view->add_ProcessFailed(onFailed.get(), &token);
}

}  // namespace shell::win
