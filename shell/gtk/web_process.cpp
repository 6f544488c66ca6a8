#include "shell/gtk/web_process.h"

#include <string>

#include "shell/gtk/scheme.h"
#include "shell/reload_budget.h"

namespace shell::gtk {

namespace {

struct WebProcessWatch {
    Logger* logger;
    ReloadBudget budget;
};

// Without this the view stays blank, and the user's list with it.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* watch = static_cast<WebProcessWatch*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    watch->logger->error(memory ? "页面进程占用内存过多，已被结束" : "页面进程意外退出");
    if (!watch->budget.take()) {
        watch->logger->error("页面进程一分钟内多次退出，不再重新载入");
        return;
    }
    const std::string uri = std::string(kStartUrl) + (memory ? "?reload=memory" : "?reload=crashed");
    webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace

void watchWebProcess(WebKitWebView* view, Logger& logger) {
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), new WebProcessWatch{&logger},
        [](gpointer data, GClosure*) { delete static_cast<WebProcessWatch*>(data); }, GConnectFlags(0));
}

}  // namespace shell::gtk
