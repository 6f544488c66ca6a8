/*
 * Raises the window for a set of paths, then posts them to the page or queues them in the shared
 * state. The load handler sets pageLoaded before it replays the queue through openInWindow, so the
 * replay posts instead of queueing again. The single-instance calls go to the state's instance
 * when there is one.
 */
#include "shell/win/open_in_window.h"

#include "shell/win/bridge_messages.h"

namespace shell::win {

void WinContext::releaseSingleInstance() {
    if (state_->instance) state_->instance->release();
}

void WinContext::resumeSingleInstance() {
    if (state_->instance) state_->instance->resume();
}

void openInWindow(const std::shared_ptr<ShellState>& state, const OpenRequest& request) {
    if (!isAlive(state)) return;
    if (state->logger) {
        std::string line = "收到另一次启动交来的 " + std::to_string(request.paths.size()) + " 个文件";
        for (std::size_t i = 0; i < request.paths.size(); ++i) line += (i ? "、" : ": ") + request.paths[i];
        state->logger->info(line);
    }
    if (state->window) {
        // Restored only when minimized: SW_RESTORE would also shrink a maximized window.
        if (::IsIconic(state->window)) ::ShowWindow(state->window, SW_RESTORE);
        ::SetForegroundWindow(state->window);
    }
    // A start without files only brings the window forward.
    if (request.paths.empty()) return;
    if (!state->pageLoaded) {
        state->pendingOpen.insert(state->pendingOpen.end(), request.paths.begin(), request.paths.end());
        return;
    }
    postToPage(state, openMessage(request.paths));
}

void watchPageLoads(const std::shared_ptr<ShellState>& state) {
    EventRegistrationToken token{};
    auto onLoaded = handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                            ICoreWebView2NavigationCompletedEventArgs*>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [state](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            state->pageLoaded = true;
            if (state->pendingOpen.empty()) return S_OK;
            OpenRequest pending;
            // The swap empties the shared queue, so a later navigation does not deliver the same
            // paths twice.
            pending.paths.swap(state->pendingOpen);
            openInWindow(state, pending);
            return S_OK;
        });
    state->view->add_NavigationCompleted(onLoaded.get(), &token);
}

}  // namespace shell::win
