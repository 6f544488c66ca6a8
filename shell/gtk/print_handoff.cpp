// Print requests of the App handed to the UI thread: the view's own document
// (with the orientation its print rule names) and a PDF file (print.cpp).
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "shell/gtk/print.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/ui_thread.h"

namespace shell::gtk {

namespace {

struct PrintJob {
    std::shared_ptr<ShellState> state;
    std::promise<ov::Status> done;
};

void onPrintRuleRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    bool landscape = false;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            gchar* lower = g_ascii_strdown(text, -1);
            landscape = std::strstr(lower, "landscape") != nullptr;
            g_free(lower);
            g_free(text);
        }
        g_object_unref(value);
    }
    if (!isAlive(job->state)) {
        job->done.set_value(ov::Error("窗口已关闭"));
        delete job;
        return;
    }
    print::printView(job->state->view, GTK_WINDOW(job->state->window), landscape, [job](ov::Status status) {
        job->done.set_value(std::move(status));
        delete job;
    });
}

}  // namespace

// Settles once the print has been handed over (or the dialog cancelled): the
// page removes its print copy one second after this call settles, and WebKit
// takes the document only when the dialog has been answered.
ov::Status GtkContext::printWindow() {
    auto* job = new PrintJob{state_, {}};
    auto future = job->done.get_future();
    ui::invoke([job]() {
        if (!isAlive(job->state)) {
            job->done.set_value(ov::Error("窗口已关闭"));
            delete job;
            return;
        }
        static const char* kReadRule =
            "(() => { const el = document.getElementById('print-page-style'); return el ? String(el.textContent) : ''; })()";
        webkit_web_view_evaluate_javascript(job->state->view, kReadRule, -1, nullptr, nullptr, nullptr,
                                            onPrintRuleRead, job);
    });
    return future.get();
}

// Settles once the job has been handed over or the dialog cancelled; the
// caller may remove the file then.
ov::Status GtkContext::printPdfFile(const std::string& path, double zoom) {
    // The document was just written on the caller's thread; what writing it
    // used goes back before poppler fills the UI thread's heap with its pages.
    returnFreedMemory();
    std::promise<ov::Status> done;
    auto future = done.get_future();
    auto state = state_;
    ui::invoke([state, path, zoom, &done]() {
        if (!isAlive(state)) {
            done.set_value(ov::Error("窗口已关闭"));
            return;
        }
        print::printPdf(GTK_WINDOW(state->window), path, zoom,
                        [&done](ov::Status status) { done.set_value(std::move(status)); });
    });
    return future.get();
}

}  // namespace shell::gtk
