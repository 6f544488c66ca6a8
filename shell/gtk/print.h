#pragma once
// Printing for the GTK backend: the web view's own document (WebKit's print
// operation) and a PDF file (GTK's print operation, each page drawn by
// poppler). Both on the UI thread, with the same dialog and A4 paper.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "clientlib/auth/error.h"

namespace shell::print {

// Called exactly once, on the UI thread: when the job has been handed over,
// the dialog cancelled, or printing failed.
using Done = std::function<void(ov::Status)>;

void printView(WebKitWebView* view, GtkWindow* parent, bool landscape, Done done);

// Each page on A4 paper in its own orientation, scaled by `zoom` about the
// top centre of the paper (what falls outside is not printed).
void printPdf(GtkWindow* parent, const std::string& path, double zoom, Done done);

}  // namespace shell::print
