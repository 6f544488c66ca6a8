#include "shell/gtk/print.h"

#include <poppler.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.h"
#include "shell/gtk/ui_thread.h"

namespace shell::print {

namespace {

// Test builds can print headlessly to a PDF file, so end-to-end runs can
// check the printed pages.
const char* printToFileTarget() {
#if OV_TEST_BUILD
    if (const char* target = g_getenv("OV_TEST_PRINT_TO_FILE"); target && *target) return target;
#endif
    return nullptr;
}

GtkPageSetup* a4Setup(GtkPaperSize* paper, GtkPageOrientation orientation) {
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, orientation);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    return setup;
}

// ---- the web view's document ------------------------------------------------

struct ViewJob {
    Done done;
    bool settled = false;
    void settle(ov::Status status) {
        if (settled) return;
        settled = true;
        done(std::move(status));
    }
};

void onViewPrintFinished(WebKitPrintOperation* op, gpointer data) {
    auto* job = static_cast<ViewJob*>(data);
    job->settle(std::nullopt);
    g_object_unref(op);
    delete job;
}

void onViewPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<ViewJob*>(data);
    job->settle(ov::Error(std::string("打印失败: ") + (error ? error->message : "")));
}

}  // namespace

// Platform-specific: WebKitGTK ignores the CSS page size and scales content by
// the page margins, so the paper and orientation that the page's print rule
// names are set on the print operation itself, with zero margins.
void printView(WebKitWebView* view, GtkWindow* parent, bool landscape, Done done) {
    auto* job = new ViewJob{std::move(done)};
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    // WebKitGTK lays landscape pages out on the paper's portrait width, so a
    // landscape sheet goes on an A4 paper turned on its side: 297 x 210 mm.
    GtkPaperSize* a4 = landscape ? gtk_paper_size_new_custom("iso_a4_landscape", "A4 横向", 297, 210, GTK_UNIT_MM)
                                 : gtk_paper_size_new(GTK_PAPER_NAME_A4);
    GtkPageSetup* setup = a4Setup(a4, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_paper_size_free(a4);
    webkit_print_operation_set_page_setup(op, setup);
    // The print settings carry a paper of their own (the locale's default,
    // often Letter), which WebKit lays the pages out on: make it the same A4.
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
    gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
    g_object_unref(setup);
    const gulong finished = g_signal_connect(op, "finished", G_CALLBACK(onViewPrintFinished), job);
    const gulong failed = g_signal_connect(op, "failed", G_CALLBACK(onViewPrintFailed), job);

    if (const char* target = printToFileTarget()) {
        gtk_print_settings_set_printer(settings, "Print to File");
        gchar* uri = g_filename_to_uri(target, nullptr, nullptr);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        g_free(uri);
        webkit_print_operation_set_print_settings(op, settings);
        g_object_unref(settings);
        webkit_print_operation_print(op);
        return;
    }
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(op, parent);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        // WebKit emits no "finished" after a cancelled dialog: the operation
        // and the job are released here, or they would stay for good.
        g_signal_handler_disconnect(op, finished);
        g_signal_handler_disconnect(op, failed);
        job->settle(std::nullopt);
        g_object_unref(op);
        delete job;
    }
}

// ---- a PDF file ------------------------------------------------------------------

namespace {

// One print of a PDF file. The document is read by one thread at a time: the
// UI thread before the run, then, page after page, the drawing thread while
// GTK waits for that page; the page sizes are read once, up front, so the
// UI thread needs poppler no more during the run.
struct PdfJob {
    PopplerDocument* document = nullptr;
    std::vector<std::pair<double, double>> sizes;
    double zoom = 1;
    Done done;
    bool settled = false;
    // Held from a run that went on in the background until its "done".
    GtkPrintOperation* operation = nullptr;
    ~PdfJob() {
        if (document) g_object_unref(document);
    }
    void settle(ov::Status status) {
        if (settled) return;
        settled = true;
        done(std::move(status));
    }
};

bool landscapePage(const PdfJob& job, int index) {
    if (index < 0 || index >= static_cast<int>(job.sizes.size())) return false;
    return job.sizes[index].first > job.sizes[index].second;
}

void onRequestPageSetup(GtkPrintOperation*, GtkPrintContext*, gint pageNr, GtkPageSetup* setup, gpointer data) {
    const auto& job = **static_cast<std::shared_ptr<PdfJob>*>(data);
    gtk_page_setup_set_orientation(
        setup, landscapePage(job, pageNr) ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
}

// Vector: poppler draws the page's own content (fonts, seals flattened into
// it) on the print context's cairo surface. Runs on the drawing thread:
// poppler and cairo only, no GTK.
void drawPage(PdfJob& job, int pageNr, cairo_t* cr, double paperWidth, double paperHeight) {
    PopplerPage* page = poppler_document_get_page(job.document, pageNr);
    if (!page) return;
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    const double fit = w > 0 && h > 0 ? std::min(paperWidth / w, paperHeight / h) : 1;
    const double scale = fit * job.zoom;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, paperWidth, paperHeight);
    cairo_clip(cr);
    // As the page's own print copy places a sheet: the zoom's share of the
    // paper width, centred, from the top.
    cairo_translate(cr, (paperWidth - w * scale) / 2, 0);
    cairo_scale(cr, scale, scale);
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
    g_object_unref(page);
}

// While a page is on the drawing thread, GTK asks whether it is done from an
// idle source that would keep the UI thread spinning at full speed, taking a
// core from the drawing thread and the web process. This idle source ranks
// just above GTK's and gives the core away for a millisecond at each turn;
// everything of higher rank (input, redraws, the bridge) still runs first.
gboolean easePolling(gpointer) {
    g_usleep(1000);
    return G_SOURCE_CONTINUE;
}

// Poppler takes hundreds of milliseconds for a page of invoices whose CJK
// fonts it has to find and load: the page is drawn on a thread of its own
// while the UI thread keeps serving the window (GTK's deferred drawing, made
// for this), and GTK is told on the UI thread when the page is done.
void onDrawPage(GtkPrintOperation* op, GtkPrintContext* context, gint pageNr, gpointer data) {
    std::shared_ptr<PdfJob> job = *static_cast<std::shared_ptr<PdfJob>*>(data);
    gtk_print_operation_set_defer_drawing(op);
    cairo_t* cr = cairo_reference(gtk_print_context_get_cairo_context(context));
    const double paperWidth = gtk_print_context_get_width(context);
    const double paperHeight = gtk_print_context_get_height(context);
    g_object_ref(op);
    const guint ease = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, easePolling, nullptr, nullptr);
    std::thread([job, op, cr, pageNr, paperWidth, paperHeight, ease]() {
        drawPage(*job, pageNr, cr, paperWidth, paperHeight);
        cairo_destroy(cr);
        ui::post([op, ease]() {
            g_source_remove(ease);
            gtk_print_operation_draw_page_finish(op);
            g_object_unref(op);
        });
    }).detach();
}

void onPrintDone(GtkPrintOperation* op, GtkPrintOperationResult result, gpointer data) {
    auto& job = **static_cast<std::shared_ptr<PdfJob>*>(data);
    if (GtkPrintOperation* held = std::exchange(job.operation, nullptr)) ui::post([held]() { g_object_unref(held); });
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        GError* error = nullptr;
        gtk_print_operation_get_error(op, &error);
        job.settle(ov::Error(std::string("打印失败: ") + (error ? error->message : "")));
        g_clear_error(&error);
        return;
    }
    job.settle(std::nullopt);
}

void releaseJob(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PdfJob>*>(data); }

void connectJob(GtkPrintOperation* op, const char* signal, GCallback callback, const std::shared_ptr<PdfJob>& job) {
    g_signal_connect_data(op, signal, callback, new std::shared_ptr<PdfJob>(job), releaseJob, GConnectFlags(0));
}

}  // namespace

void printPdf(GtkWindow* parent, const std::string& path, double zoom, Done done) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    PopplerDocument* document = uri ? poppler_document_new_from_file(uri, nullptr, &error) : nullptr;
    g_free(uri);
    if (!document) {
        std::string text = error ? error->message : "";
        g_clear_error(&error);
        done(ov::Error("打印失败: " + text));
        return;
    }
    auto job = std::make_shared<PdfJob>();
    job->document = document;
    job->zoom = zoom > 0 ? zoom : 1;
    job->done = std::move(done);
    const int pages = poppler_document_get_n_pages(document);
    for (int i = 0; i < pages; ++i) {
        double w = 0, h = 0;
        if (PopplerPage* page = poppler_document_get_page(document, i)) {
            poppler_page_get_size(page, &w, &h);
            g_object_unref(page);
        }
        job->sizes.emplace_back(w, h);
    }

    GtkPrintOperation* op = gtk_print_operation_new();
    gtk_print_operation_set_n_pages(op, pages);
    gtk_print_operation_set_use_full_page(op, TRUE);
    gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
    gtk_print_operation_set_embed_page_setup(op, FALSE);
    // The dialog does not hold the UI thread in a loop of its own; the job
    // settles on "done". (GTK still runs an export to a file in one go.)
    gtk_print_operation_set_allow_async(op, TRUE);
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    const GtkPageOrientation first =
        landscapePage(*job, 0) ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
    GtkPageSetup* setup = a4Setup(a4, first);
    gtk_print_operation_set_default_page_setup(op, setup);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, a4);
    gtk_print_settings_set_orientation(settings, first);
    gtk_paper_size_free(a4);
    g_object_unref(setup);
    connectJob(op, "request-page-setup", G_CALLBACK(onRequestPageSetup), job);
    connectJob(op, "draw-page", G_CALLBACK(onDrawPage), job);
    connectJob(op, "done", G_CALLBACK(onPrintDone), job);

    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    if (const char* target = printToFileTarget()) {
        gtk_print_operation_set_export_filename(op, target);
        action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    }
    gtk_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    const GtkPrintOperationResult result = gtk_print_operation_run(op, action, parent, &error);
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        job->settle(ov::Error(std::string("打印失败: ") + (error ? error->message : "")));
        g_clear_error(&error);
    } else if (result != GTK_PRINT_OPERATION_RESULT_IN_PROGRESS) {
        // Answered without a "done" (a dialog cancelled at once, say).
        job->settle(std::nullopt);
    }
    if (result == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS && !job->settled)
        job->operation = op;  // let go of in "done"
    else
        g_object_unref(op);
}

}  // namespace shell::print
