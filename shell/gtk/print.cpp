#include "shell/gtk/print.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <gtk/gtkunixprint.h>
#include <poppler.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "build_config.h"

namespace shell::print {

namespace {

constexpr const char* kSettingsGroup = "Print Settings";
// A4 in points, as GTK's paper gives it.
constexpr double kA4Width = 210 / 25.4 * 72, kA4Height = 297 / 25.4 * 72;

// Test builds print headlessly to a PDF file through GTK's own "Print to
// File" printer, where the dialog would have been answered, so end-to-end
// runs can check the printed pages and the settings a print went out with.
const char* printToFileTarget() {
#if OV_TEST_BUILD
    if (const char* target = g_getenv("OV_TEST_PRINT_TO_FILE"); target && *target) return target;
#endif
    return nullptr;
}

// Test builds: what the user would have chosen in the dialog, as print
// settings' own keys ("n-copies=2;print-pages=ranges;page-ranges=0").
void applyTestChoice(GtkPrintSettings* settings) {
#if OV_TEST_BUILD
    const char* choice = g_getenv("OV_TEST_PRINT_CHOICE");
    if (!choice || !*choice) return;
    gchar** pairs = g_strsplit(choice, ";", -1);
    for (gchar** p = pairs; *p; ++p) {
        gchar** kv = g_strsplit(*p, "=", 2);
        if (kv[0] && kv[1] && *kv[0]) gtk_print_settings_set(settings, g_strstrip(kv[0]), g_strstrip(kv[1]));
        g_strfreev(kv);
    }
    g_strfreev(pairs);
#else
    (void)settings;
#endif
}

// Test builds: every printer taken as one that does not take PDF, so the
// tests reach the page-by-page route with "Print to File".
bool testForcesDrawing() {
#if OV_TEST_BUILD
    const char* draw = g_getenv("OV_TEST_PRINT_DRAW");
    return draw && *draw && std::strcmp(draw, "0") != 0;
#else
    return false;
#endif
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

// The kept settings, or null when there are none or they cannot be read.
GtkPrintSettings* loadKept(const std::string& text) {
    if (text.empty()) return nullptr;
    GKeyFile* file = g_key_file_new();
    GtkPrintSettings* settings = nullptr;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
        settings = gtk_print_settings_new_from_key_file(file, kSettingsGroup, nullptr);
    g_key_file_free(file);
    if (settings && !gtk_print_settings_get_printer(settings)) {
        g_object_unref(settings);
        settings = nullptr;
    }
    return settings;
}

// What a print takes from the kept settings: the paper is always A4 in the
// document's orientation, and only a range or all pages (there is no
// current page or selection to print).
void fitToDocument(GtkPrintSettings* settings, GtkPageSetup* setup) {
    gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
    gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
    const GtkPrintPages pages = gtk_print_settings_get_print_pages(settings);
    if (pages != GTK_PRINT_PAGES_RANGES) gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
}

std::string rangesText(GtkPrintSettings* settings) {
    if (gtk_print_settings_get_print_pages(settings) != GTK_PRINT_PAGES_RANGES) return "全部";
    gint n = 0;
    GtkPageRange* ranges = gtk_print_settings_get_page_ranges(settings, &n);
    std::string text;
    for (gint i = 0; i < n; ++i) {
        if (!text.empty()) text += ",";
        text += std::to_string(ranges[i].start + 1);
        if (ranges[i].end > ranges[i].start) text += "-" + std::to_string(ranges[i].end + 1);
    }
    g_free(ranges);
    return text.empty() ? "全部" : text;
}

const char* duplexText(GtkPrintSettings* settings) {
    switch (gtk_print_settings_get_duplex(settings)) {
        case GTK_PRINT_DUPLEX_HORIZONTAL: return "短边翻转";
        case GTK_PRINT_DUPLEX_VERTICAL: return "长边翻转";
        default: return "单面";
    }
}

std::string describe(GtkPrintSettings* settings) {
    const char* printer = gtk_print_settings_get_printer(settings);
    return std::string("打印机 ") + (printer ? printer : "") + "，份数 " +
           std::to_string(gtk_print_settings_get_n_copies(settings)) + "，双面 " + duplexText(settings) + "，页码 " +
           rangesText(settings);
}

// ---- finding a printer by name ---------------------------------------------

struct Finding {
    std::string name;
    bool anyFile = false;  // test builds: GTK's "Print to File", whatever the locale calls it
    GtkPrinter* found = nullptr;
    std::function<void(GtkPrinter*)> done;
};

gboolean onPrinterListed(GtkPrinter* printer, gpointer data) {
    auto* finding = static_cast<Finding*>(data);
    const bool match = finding->anyFile ? gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer)
                                        : finding->name == gtk_printer_get_name(printer);
    if (!match || finding->found) return FALSE;
    finding->found = GTK_PRINTER(g_object_ref(printer));
    return TRUE;
}

void onPrintersListed(gpointer data) {
    auto* finding = static_cast<Finding*>(data);
    finding->done(finding->found);
    if (finding->found) g_object_unref(finding->found);
    delete finding;
}

// `done` gets the printer (null when none has that name) once the print
// systems have listed theirs; it does not keep it.
void findPrinter(const std::string& name, bool anyFile, std::function<void(GtkPrinter*)> done) {
    auto* finding = new Finding{name, anyFile, nullptr, std::move(done)};
    gtk_enumerate_printers(onPrinterListed, finding, onPrintersListed, FALSE);
}

// ---- the dialog ---------------------------------------------------------------

struct Choosing {
    GtkPrintSettings* settings = nullptr;
    GtkPageSetup* setup = nullptr;
    std::function<void(ov::Result<std::unique_ptr<Chosen>>)> done;
    bool settled = false;
    void settle(std::unique_ptr<Chosen> chosen) {
        if (settled) return;
        settled = true;
        done(std::move(chosen));
    }
    ~Choosing() {
        if (settings) g_object_unref(settings);
        if (setup) g_object_unref(setup);
    }
};

void onDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* choosing = static_cast<Choosing*>(data);
    auto* unix = GTK_PRINT_UNIX_DIALOG(dialog);
    std::unique_ptr<Chosen> chosen;
    if (response == GTK_RESPONSE_OK) {
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix)) {
            chosen = std::make_unique<Chosen>();
            chosen->printer = GTK_PRINTER(g_object_ref(printer));
            chosen->settings = gtk_print_unix_dialog_get_settings(unix);
            chosen->setup = GTK_PAGE_SETUP(g_object_ref(choosing->setup));
        }
    }
    choosing->settle(std::move(chosen));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog destroyed unanswered (its window closed under it) is a cancel.
void onDialogDestroyed(GtkWidget*, gpointer data) { static_cast<Choosing*>(data)->settle(nullptr); }

void openDialog(GtkWindow* parent, std::unique_ptr<Choosing> choosing) {
    GtkWidget* dialog = gtk_print_unix_dialog_new("打印", parent);
    auto* unix = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_settings(unix, choosing->settings);
    gtk_print_unix_dialog_set_page_setup(unix, choosing->setup);
    gtk_print_unix_dialog_set_embed_page_setup(unix, FALSE);
    // What the page-by-page route applies itself for a printer that cannot
    // (GtkPrintOperation's manual copies, ranges, page sets, order, scale),
    // and both document formats, so every kind of printer is offered.
    gtk_print_unix_dialog_set_manual_capabilities(
        unix, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                   GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                   GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                   GTK_PRINT_CAPABILITY_GENERATE_PS));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto* held = choosing.release();
    g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), held);
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(onDialogDestroyed), held,
                          [](gpointer data, GClosure*) { delete static_cast<Choosing*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace

Chosen::~Chosen() {
    if (printer) g_object_unref(printer);
    if (settings) g_object_unref(settings);
    if (setup) g_object_unref(setup);
}

void choose(GtkWindow* parent, const Request& request, std::function<void(ov::Result<std::unique_ptr<Chosen>>)> done) {
    auto choosing = std::make_unique<Choosing>();
    choosing->done = std::move(done);
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    // The document's pages carry their own orientation; the first one's is
    // what the dialog's paper shows.
    choosing->setup =
        a4Setup(a4, request.firstLandscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_paper_size_free(a4);
    GtkPrintSettings* kept = loadKept(request.options.kept);
    const bool direct = request.options.direct && kept;
    choosing->settings = kept ? kept : gtk_print_settings_new();
    fitToDocument(choosing->settings, choosing->setup);
    const Log log = request.log ? request.log : Log([](const std::string&) {});

    if (const char* target = printToFileTarget()) {
        // Where the dialog would open: what it would open with, then the
        // test's answer to it.
        log(std::string(direct ? "直接打印: " : "打印对话框: ") + (kept ? describe(choosing->settings) : "没有保存的设置"));
        if (!direct) applyTestChoice(choosing->settings);
        gchar* uri = g_filename_to_uri(target, nullptr, nullptr);
        gtk_print_settings_set(choosing->settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        gtk_print_settings_set(choosing->settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        g_free(uri);
        auto* held = choosing.release();
        findPrinter("", true, [held](GtkPrinter* printer) {
            std::unique_ptr<Choosing> choosing(held);
            if (!printer) {
                choosing->done(ov::Error("打印失败: 找不到打印到文件的打印机"));
                return;
            }
            gtk_print_settings_set_printer(choosing->settings, gtk_printer_get_name(printer));
            auto chosen = std::make_unique<Chosen>();
            chosen->printer = GTK_PRINTER(g_object_ref(printer));
            chosen->settings = GTK_PRINT_SETTINGS(g_object_ref(choosing->settings));
            chosen->setup = GTK_PAGE_SETUP(g_object_ref(choosing->setup));
            choosing->done(std::move(chosen));
        });
        return;
    }

    if (!direct) {
        if (kept) log("打印对话框: 以上次的设置打开（" + describe(choosing->settings) + "）");
        openDialog(parent, std::move(choosing));
        return;
    }
    log("直接打印: " + describe(choosing->settings));
    const std::string name = gtk_print_settings_get_printer(choosing->settings);
    auto* held = choosing.release();
    findPrinter(name, false, [held, parent, log](GtkPrinter* printer) {
        std::unique_ptr<Choosing> choosing(held);
        if (!printer) {
            // The kept printer is gone (removed, renamed, not shared any
            // more): the user chooses again.
            log("直接打印: 找不到打印机，打开打印对话框");
            openDialog(parent, std::move(choosing));
            return;
        }
        if (gtk_printer_is_virtual(printer)) {
            // "Print to File" without the dialog would write over the last
            // print's file: the user names the file.
            log("直接打印: 打印到文件，打开打印对话框");
            openDialog(parent, std::move(choosing));
            return;
        }
        auto chosen = std::make_unique<Chosen>();
        chosen->printer = GTK_PRINTER(g_object_ref(printer));
        chosen->settings = GTK_PRINT_SETTINGS(g_object_ref(choosing->settings));
        chosen->setup = GTK_PAGE_SETUP(g_object_ref(choosing->setup));
        choosing->done(std::move(chosen));
    });
}

bool takesFile(const Chosen& chosen) {
    if (testForcesDrawing() || !gtk_printer_accepts_pdf(chosen.printer)) return false;
    GtkPrintSettings* s = chosen.settings;
    // A print job does not scale a file it is given.
    if (gtk_print_settings_get_scale(s) != 100.0) return false;
    if (gtk_printer_is_virtual(chosen.printer)) {
        // "Print to File" writes what it is given byte for byte: a PDF file
        // asked for without copies, a range, a page set or another order.
        const char* format = gtk_print_settings_get(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
        if (format && std::strcmp(format, "pdf") != 0) return false;
        if (gtk_print_settings_get_print_pages(s) != GTK_PRINT_PAGES_ALL || gtk_print_settings_get_n_copies(s) > 1 ||
            gtk_print_settings_get_page_set(s) != GTK_PAGE_SET_ALL || gtk_print_settings_get_reverse(s) ||
            gtk_print_settings_get_number_up(s) > 1)
            return false;
    }
    return true;
}

std::string keptText(const Chosen& chosen) {
    GtkPrintSettings* kept = gtk_print_settings_copy(chosen.settings);
    // The paper and orientation are each document's own.
    gtk_print_settings_unset(kept, GTK_PRINT_SETTINGS_ORIENTATION);
    GKeyFile* file = g_key_file_new();
    gtk_print_settings_to_key_file(kept, file, kSettingsGroup);
    gsize size = 0;
    gchar* data = g_key_file_to_data(file, &size, nullptr);
    std::string text = data ? std::string(data, size) : std::string();
    g_free(data);
    g_key_file_free(file);
    g_object_unref(kept);
    return text;
}

// ---- the file as it is --------------------------------------------------------

namespace {

struct Sending {
    GtkPrintJob* job = nullptr;
    Done done;
};

void onJobSent(GtkPrintJob*, gpointer data, const GError* error) {
    auto* sending = static_cast<Sending*>(data);
    if (error)
        sending->done(ov::Error(std::string("打印失败: ") + error->message));
    else
        sending->done(std::nullopt);
}

void onSendingOver(gpointer data) {
    auto* sending = static_cast<Sending*>(data);
    g_object_unref(sending->job);
    delete sending;
}

}  // namespace

void sendFile(const Chosen& chosen, const std::string& path, const Log& log, Done done) {
    GtkPrintSettings* settings = gtk_print_settings_copy(chosen.settings);
    if (gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_RANGES) {
        // The print system picks the pages of a file it is given: the range
        // goes as its own option, and GTK is told to send every page.
        gtk_print_settings_set(settings, "cups-page-ranges", rangesText(settings).c_str());
        gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
    }
    // Two-sided goes as the printer's own option when the dialog set one
    // (cups-Duplex); settings that carry only GTK's own word (kept from
    // another printer, or written by hand) ask the print system for sides.
    const GtkPrintDuplex duplex = gtk_print_settings_get_duplex(settings);
    if (duplex != GTK_PRINT_DUPLEX_SIMPLEX && !gtk_print_settings_has_key(settings, "cups-Duplex") &&
        !gtk_print_settings_has_key(settings, "cups-sides"))
        gtk_print_settings_set(settings, "cups-sides",
                               duplex == GTK_PRINT_DUPLEX_VERTICAL ? "two-sided-long-edge" : "two-sided-short-edge");
    // The document's pages carry their orientation; the paper stands upright.
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    GtkPageSetup* setup = a4Setup(a4, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_paper_size_free(a4);
    GtkPrintJob* job = gtk_print_job_new("发票打印", chosen.printer, settings, setup);
    g_object_unref(setup);
    g_object_unref(settings);
    GError* error = nullptr;
    if (!gtk_print_job_set_source_file(job, path.c_str(), &error)) {
        std::string text = error ? error->message : "";
        g_clear_error(&error);
        g_object_unref(job);
        done(ov::Error("打印失败: " + text));
        return;
    }
    if (log) log("打印: 文档原样交给打印机（" + describe(chosen.settings) + "）");
    auto* sending = new Sending{job, std::move(done)};
    gtk_print_job_send(job, onJobSent, sending, onSendingOver);
}

// ---- a PDF drawn page by page -------------------------------------------------

namespace {

// The pages a job prints, in order, as GtkPrintOperation would print them
// for a printer that applies none of it: the range, then every other page
// of those, the order turned, the copies (collated or each page repeated).
std::vector<int> pageSequence(GtkPrintJob* job, int pages) {
    std::vector<int> chosen;
    if (gtk_print_job_get_pages(job) == GTK_PRINT_PAGES_RANGES) {
        gint n = 0;
        GtkPageRange* ranges = gtk_print_job_get_page_ranges(job, &n);
        for (gint i = 0; i < n; ++i)
            for (int p = std::max(0, ranges[i].start); p <= std::min(pages - 1, ranges[i].end); ++p) chosen.push_back(p);
    } else {
        for (int p = 0; p < pages; ++p) chosen.push_back(p);
    }
    const GtkPageSet set = gtk_print_job_get_page_set(job);
    if (set != GTK_PAGE_SET_ALL) {
        std::vector<int> kept;
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if ((i % 2 == 1) == (set == GTK_PAGE_SET_EVEN)) kept.push_back(chosen[i]);
        chosen = std::move(kept);
    }
    if (gtk_print_job_get_reverse(job)) std::reverse(chosen.begin(), chosen.end());
    const int copies = std::max(1, gtk_print_job_get_num_copies(job));
    std::vector<int> sequence;
    if (gtk_print_job_get_collate(job)) {
        for (int c = 0; c < copies; ++c) sequence.insert(sequence.end(), chosen.begin(), chosen.end());
    } else {
        for (int p : chosen) sequence.insert(sequence.end(), copies, p);
    }
    return sequence;
}

void setPaper(cairo_surface_t* surface, double width, double height) {
    switch (cairo_surface_get_type(surface)) {
        case CAIRO_SURFACE_TYPE_PDF: cairo_pdf_surface_set_size(surface, width, height); break;
        case CAIRO_SURFACE_TYPE_PS: cairo_ps_surface_set_size(surface, width, height); break;
        default: break;
    }
}

}  // namespace

// Not GtkPrintOperation: printing without its dialog, it looks the printer
// up again by name and skips GTK's own "Print to File" when it does, so a
// print to a file would wait for good. The job is the chosen printer's own.
void drawPdf(const Chosen& chosen, const std::string& path, Done done) {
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
    GtkPrintSettings* settings = gtk_print_settings_copy(chosen.settings);
    GtkPrintJob* job = gtk_print_job_new("发票打印", chosen.printer, settings, chosen.setup);
    g_object_unref(settings);
    cairo_surface_t* surface = gtk_print_job_get_surface(job, &error);
    if (!surface) {
        std::string text = error ? error->message : "";
        g_clear_error(&error);
        g_object_unref(job);
        g_object_unref(document);
        done(ov::Error("打印失败: " + text));
        return;
    }
    const double scale = gtk_print_job_get_scale(job) > 0 ? gtk_print_job_get_scale(job) : 1;
    cairo_t* cr = cairo_create(surface);
    for (int index : pageSequence(job, poppler_document_get_n_pages(document))) {
        PopplerPage* page = poppler_document_get_page(document, index);
        if (!page) continue;
        double w = 0, h = 0;
        poppler_page_get_size(page, &w, &h);
        // The pages are A4 already, each in its own orientation: the paper
        // turns with them, and the content is fitted from its top centre.
        const bool landscape = w > h;
        const double paperWidth = landscape ? kA4Height : kA4Width, paperHeight = landscape ? kA4Width : kA4Height;
        setPaper(surface, paperWidth, paperHeight);
        const double fit = (w > 0 && h > 0 ? std::min(paperWidth / w, paperHeight / h) : 1) * scale;
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, paperWidth, paperHeight);
        cairo_clip(cr);
        cairo_translate(cr, (paperWidth - w * fit) / 2, 0);
        cairo_scale(cr, fit, fit);
        poppler_page_render_for_printing(page, cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        g_object_unref(page);
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    g_object_unref(document);
    if (status != CAIRO_STATUS_SUCCESS) {
        g_object_unref(job);
        done(ov::Error(std::string("打印失败: ") + cairo_status_to_string(status)));
        return;
    }
    auto* sending = new Sending{job, std::move(done)};
    gtk_print_job_send(job, onJobSent, sending, onSendingOver);
}

// ---- the web view's document --------------------------------------------------

namespace {

struct ViewJob {
    std::function<void(ov::Result<PrintOutcome>)> done;
    bool settled = false;
    void settle(ov::Result<PrintOutcome> outcome) {
        if (settled) return;
        settled = true;
        done(std::move(outcome));
    }
};

std::string settingsOf(WebKitPrintOperation* op) {
    Chosen chosen;
    chosen.settings = GTK_PRINT_SETTINGS(g_object_ref(webkit_print_operation_get_print_settings(op)));
    return keptText(chosen);
}

void onViewPrintFinished(WebKitPrintOperation* op, gpointer data) {
    auto* job = static_cast<ViewJob*>(data);
    job->settle(PrintOutcome{true, settingsOf(op)});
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
void printView(WebKitWebView* view, GtkWindow* parent, bool landscape, const Request& request,
               std::function<void(ov::Result<PrintOutcome>)> done) {
    auto* job = new ViewJob{std::move(done)};
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    // WebKitGTK lays landscape pages out on the paper's portrait width, so a
    // landscape sheet goes on an A4 paper turned on its side: 297 x 210 mm.
    GtkPaperSize* a4 = landscape ? gtk_paper_size_new_custom("iso_a4_landscape", "A4 横向", 297, 210, GTK_UNIT_MM)
                                 : gtk_paper_size_new(GTK_PAPER_NAME_A4);
    GtkPageSetup* setup = a4Setup(a4, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_paper_size_free(a4);
    webkit_print_operation_set_page_setup(op, setup);
    g_signal_connect(op, "finished", G_CALLBACK(onViewPrintFinished), job);
    g_signal_connect(op, "failed", G_CALLBACK(onViewPrintFailed), job);

    const bool dialogNeeded = !printToFileTarget() && !(request.options.direct && !request.options.kept.empty());
    if (dialogNeeded) {
        // WebKit's own dialog, opened with the kept settings; the paper they
        // carry would otherwise be the locale's default, often Letter, on
        // which WebKit lays the pages out: make it the same A4.
        GtkPrintSettings* settings = loadKept(request.options.kept);
        if (!settings) settings = gtk_print_settings_new();
        fitToDocument(settings, setup);
        g_object_unref(setup);
        webkit_print_operation_set_print_settings(op, settings);
        g_object_unref(settings);
        WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(op, parent);
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
            // WebKit emits no "finished" after a cancelled dialog: the
            // operation and the job are released here, or they would stay.
            g_signal_handlers_disconnect_by_data(op, job);
            job->settle(PrintOutcome{});
            g_object_unref(op);
            delete job;
        }
        return;
    }
    // Direct, or the test build's file: the printer is found first, as for
    // the merged sheets, and WebKit prints with those settings on its paper.
    choose(parent, request, [op, job, setup](ov::Result<std::unique_ptr<Chosen>> chosen) {
        if (!chosen || !*chosen) {
            g_signal_handlers_disconnect_by_data(op, job);
            job->settle(chosen ? ov::Result<PrintOutcome>(PrintOutcome{}) : ov::Result<PrintOutcome>(chosen.error()));
            g_object_unref(op);
            g_object_unref(setup);
            delete job;
            return;
        }
        GtkPrintSettings* settings = gtk_print_settings_copy((*chosen)->settings);
        fitToDocument(settings, setup);
        g_object_unref(setup);
        webkit_print_operation_set_print_settings(op, settings);
        g_object_unref(settings);
        webkit_print_operation_print(op);
    });
}

}  // namespace shell::print
