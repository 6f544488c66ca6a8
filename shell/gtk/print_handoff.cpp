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
    print::Request request;
    std::promise<ov::Result<PrintOutcome>> done;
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
    print::printView(job->state->view, GTK_WINDOW(job->state->window), landscape, job->request,
                     [job](ov::Result<PrintOutcome> outcome) {
                         job->done.set_value(std::move(outcome));
                         delete job;
                     });
}

}  // namespace

// Settles once the print has been handed over (or the dialog cancelled): the
// page removes its print copy one second after this call settles, and WebKit
// takes the document only when the dialog has been answered.
ov::Result<PrintOutcome> GtkContext::printWindow(const PrintOptions& options) {
    auto* job = new PrintJob{state_, {options, false, logLine()}, {}};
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

// The dialog (or the kept settings) first; then, on this thread, the
// document drawn again by the caller where the printer does not take PDF;
// then the job on the UI thread. Settles once the job has been handed over
// or the dialog cancelled; the caller may remove the files then.
ov::Result<PrintOutcome> GtkContext::printPdfFile(const PdfPrint& request) {
    auto state = state_;
    // Every GTK object of the print stays on the UI thread; this thread only
    // holds it between the steps.
    std::shared_ptr<print::Chosen> chosen;
    {
        std::promise<ov::Result<std::unique_ptr<print::Chosen>>> answered;
        auto future = answered.get_future();
        print::Request asked{request.options, request.firstLandscape, logLine()};
        ui::invoke([state, asked, &answered]() {
            if (!isAlive(state)) {
                answered.set_value(ov::Error("窗口已关闭"));
                return;
            }
            print::choose(GTK_WINDOW(state->window), asked,
                          [&answered](ov::Result<std::unique_ptr<print::Chosen>> chosen) {
                              answered.set_value(std::move(chosen));
                          });
        });
        auto answer = future.get();
        if (!answer) return answer.error();
        if (!*answer) return PrintOutcome{};
        // Released on the UI thread, whatever step ends the print.
        chosen = std::shared_ptr<print::Chosen>((*answer).release(), [](print::Chosen* c) {
            ui::post([c]() { delete c; });
        });
    }

    std::promise<std::pair<bool, std::string>> decided;
    ui::invoke([chosen, &decided]() { decided.set_value({print::takesFile(*chosen), print::keptText(*chosen)}); });
    const auto decision = decided.get_future().get();
    const bool handOver = decision.first;
    const std::string settings = decision.second;

    std::string path = request.path;
    if (!handOver) {
        logger_.info("打印: 逐页绘制");
        if (!request.drawable) return ov::Error("打印失败: 无法逐页绘制");
        auto drawable = request.drawable();
        if (!drawable) return drawable.error();
        // What the drawing of the document used goes back before poppler
        // fills the UI thread's heap with its pages.
        returnFreedMemory();
        path = *drawable;
    }
    std::promise<ov::Status> done;
    auto future = done.get_future();
    auto log = logLine();
    ui::invoke([state, chosen, handOver, path, log, &done]() {
        if (!isAlive(state)) {
            done.set_value(ov::Error("窗口已关闭"));
            return;
        }
        auto settle = [&done](ov::Status status) { done.set_value(std::move(status)); };
        if (handOver)
            print::sendFile(*chosen, path, log, settle);
        else
            print::drawPdf(*chosen, path, settle);
    });
    if (auto err = future.get()) return *err;
    return PrintOutcome{true, settings};
}

print::Log GtkContext::logLine() {
    Logger* logger = &logger_;
    return [logger](const std::string& line) { logger->info(line); };
}

}  // namespace shell::gtk
