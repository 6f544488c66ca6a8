// Files opened from the command line or handed over by a later start: the
// window comes to the front and the page gets the paths as a drop.
#include "shell/gtk/open_in_window.h"

#include "shell/path_text.h"

namespace shell::gtk {

void GtkContext::releaseSingleInstance() {
    if (state_->instance) state_->instance->release();
}

void GtkContext::resumeSingleInstance() {
    if (state_->instance) state_->instance->resume();
}

void openInWindow(const std::shared_ptr<ShellState>& state, const OpenRequest& request) {
    if (!isAlive(state)) return;
    if (!request.startupId.empty()) gtk_window_set_startup_id(GTK_WINDOW(state->window), request.startupId.c_str());
    gtk_window_present(GTK_WINDOW(state->window));
    if (request.paths.empty()) return;
    if (!state->pageLoaded) {
        state->pendingOpen.insert(state->pendingOpen.end(), request.paths.begin(), request.paths.end());
        return;
    }
    Json paths = Json::array();
    for (const auto& path : request.paths) paths.push_back(pathToPageText(path));
    evaluate(state, "window.__ovShellOpen && window.__ovShellOpen(" + jsonToString(paths) + ");");
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto state = *static_cast<std::shared_ptr<ShellState>*>(data);
    state->pageLoaded = true;
    if (state->pendingOpen.empty()) return;
    OpenRequest pending;
    pending.paths.swap(state->pendingOpen);
    openInWindow(state, pending);
}

}  // namespace shell::gtk
