#pragma once
// Printing for the GTK backend, on the UI thread: the web view's own
// document (WebKit's print operation), and the merged sheets, a PDF file
// whose pages are A4 already: handed as it is to a printer that takes PDF
// (a GtkPrintJob with the file as its source), or drawn page by page by
// poppler where the printer does not. Both open the dialog with the kept
// settings, or print with them at once (直接打印), and give back the
// settings the print went out with, to be kept.

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "clientlib/auth/error.h"
#include "shell/shell.h"

namespace shell::print {

using Log = std::function<void(const std::string&)>;

// Called exactly once, on the UI thread: when the job has been handed over,
// or printing failed.
using Done = std::function<void(ov::Status)>;

// The printer and settings a print goes out with: the user's answer to the
// dialog, or the kept settings. UI thread only (holds GTK objects).
struct Chosen {
    GtkPrinter* printer = nullptr;
    GtkPrintSettings* settings = nullptr;
    GtkPageSetup* setup = nullptr;
    Chosen() = default;
    Chosen(const Chosen&) = delete;
    Chosen& operator=(const Chosen&) = delete;
    ~Chosen();
};

struct Request {
    PrintOptions options;
    bool firstLandscape = false;
    Log log;
};

// Opens the dialog with the kept settings, or with `direct` finds the
// printer they name (the dialog when none are kept or it is gone). `done`
// receives null when the dialog was cancelled.
void choose(GtkWindow* parent, const Request& request, std::function<void(ov::Result<std::unique_ptr<Chosen>>)> done);

// Whether the printer can be handed the document as it is, with every
// setting applied: it takes PDF, and applies the copies, range and sides
// itself (a CUPS queue; "Print to File" only when asked for none of them).
bool takesFile(const Chosen& chosen);

// The settings as kept between runs (a key file).
std::string keptText(const Chosen& chosen);

// Hands the file at `path` to the printer as it is.
void sendFile(const Chosen& chosen, const std::string& path, const Log& log, Done done);

// Draws each page of the PDF at `path` (A4 pages in their own orientation)
// onto the chosen printer's job, applying its copies, range, page set, order
// and scale, without a dialog.
void drawPdf(const Chosen& chosen, const std::string& path, Done done);

// The view's document, on A4 paper turned as the page's print rule names.
void printView(WebKitWebView* view, GtkWindow* parent, bool landscape, const Request& request,
               std::function<void(ov::Result<PrintOutcome>)> done);

}  // namespace shell::print
