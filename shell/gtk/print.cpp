#include "shell/gtk/print.h"

#include <poppler.h>

#include "build_config.h"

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

struct PdfJob {
    PopplerDocument* document = nullptr;
    double zoom = 1;
    ~PdfJob() {
        if (document) g_object_unref(document);
    }
};

bool landscapePage(PopplerDocument* document, int index) {
    PopplerPage* page = poppler_document_get_page(document, index);
    if (!page) return false;
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    g_object_unref(page);
    return w > h;
}

void onRequestPageSetup(GtkPrintOperation*, GtkPrintContext*, gint pageNr, GtkPageSetup* setup, gpointer data) {
    auto* job = static_cast<PdfJob*>(data);
    gtk_page_setup_set_orientation(
        setup, landscapePage(job->document, pageNr) ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
}

// Vector: poppler draws the page's own content (fonts, seals flattened into
// it) on the print context's cairo surface.
void onDrawPage(GtkPrintOperation*, GtkPrintContext* context, gint pageNr, gpointer data) {
    auto* job = static_cast<PdfJob*>(data);
    PopplerPage* page = poppler_document_get_page(job->document, pageNr);
    if (!page) return;
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    cairo_t* cr = gtk_print_context_get_cairo_context(context);
    const double paperWidth = gtk_print_context_get_width(context);
    const double paperHeight = gtk_print_context_get_height(context);
    const double fit = w > 0 && h > 0 ? std::min(paperWidth / w, paperHeight / h) : 1;
    const double scale = fit * job->zoom;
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
    PdfJob job;
    job.document = document;
    job.zoom = zoom > 0 ? zoom : 1;
    const int pages = poppler_document_get_n_pages(document);

    GtkPrintOperation* op = gtk_print_operation_new();
    gtk_print_operation_set_n_pages(op, pages);
    gtk_print_operation_set_use_full_page(op, TRUE);
    gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
    gtk_print_operation_set_embed_page_setup(op, FALSE);
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    const GtkPageOrientation first =
        pages > 0 && landscapePage(document, 0) ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
    GtkPageSetup* setup = a4Setup(a4, first);
    gtk_print_operation_set_default_page_setup(op, setup);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, a4);
    gtk_print_settings_set_orientation(settings, first);
    gtk_paper_size_free(a4);
    g_object_unref(setup);
    g_signal_connect(op, "request-page-setup", G_CALLBACK(onRequestPageSetup), &job);
    g_signal_connect(op, "draw-page", G_CALLBACK(onDrawPage), &job);

    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    if (const char* target = printToFileTarget()) {
        gtk_print_operation_set_export_filename(op, target);
        action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    }
    gtk_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    // Runs the dialog and the drawing of every page in a nested main loop;
    // the job has been handed over when it returns.
    GtkPrintOperationResult result = gtk_print_operation_run(op, action, parent, &error);
    ov::Status status;
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        status = ov::Error(std::string("打印失败: ") + (error ? error->message : ""));
        g_clear_error(&error);
    }
    g_object_unref(op);
    done(std::move(status));
}

}  // namespace shell::print
