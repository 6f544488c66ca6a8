#pragma once
// The merged document made ready for the printer, two ways. A printer that
// takes PDF is handed the sheets as they are, placed on A4 paper by a
// transform (writeHandOverDocument). For one that does not, the window's
// process draws each page; it draws then a rendition: the document drawn by
// poppler onto cairo's PDF surface just as the print job draws a page, so
// that what the window's process reads is cairo's own document (the
// invoices' streams, filters and fonts drawn again by poppler and written
// anew), and whatever in an invoice crashes or hangs poppler does so here,
// in the process that draws this, not in the window's.

#include <functional>
#include <string>

#include "clientlib/auth/error.h"

namespace sheets {

// A4 as the print dialog's paper gives it, in points.
constexpr double kPaperWidth = 210 / 25.4 * 72, kPaperHeight = 297 / 25.4 * 72;

// Called before each page (0-based) is drawn.
using PageStarting = std::function<void(int page)>;

// Writes the print-ready document of `merged` (a whole PDF in memory) to
// `path`. Errors: "生成PDF失败: …".
ov::Status writePrintRendition(const std::string& merged, const std::string& path, const PageStarting& starting);

// The merged document as the printer is handed it: every sheet on an A4
// page in its own orientation at the merged document's own scale (never the
// preview's zoom: the print is the document), as writePrintRendition places
// it, but by a transform around the sheet's own content (qpdf), not drawn again: the invoices' streams and
// fonts pass through untouched, and a document of hundreds of sheets is
// ready in a moment. Written to `path`. Errors: "生成PDF失败: …".
ov::Status writeHandOverDocument(const std::string& merged, const std::string& path);

// Draws every page of the document at `path` as the window's print job will
// (poppler onto a PDF surface whose output is let go): the proof that it can,
// before the window's process does it. Errors: "生成PDF失败: …".
ov::Status checkPrintable(const std::string& path, const PageStarting& starting);

}  // namespace sheets
