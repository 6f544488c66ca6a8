#include "sheets/print_rendition.h"

#include <cairo-pdf.h>
#include <poppler.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace sheets {

namespace {

constexpr const char* kStep = "生成PDF失败";

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using Document = std::unique_ptr<PopplerDocument, GObjectUnref>;
using Page = std::unique_ptr<PopplerPage, GObjectUnref>;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using Context = std::unique_ptr<cairo_t, ContextDestroy>;

ov::Error popplerError(GError* error) {
    std::string text = error ? error->message : "无法读取";
    g_clear_error(&error);
    return ov::Error::wrap(kStep, text);
}

// The paper a page goes on: A4, turned as the page is.
void paperFor(PopplerPage* page, double& w, double& h, double& paperWidth, double& paperHeight) {
    poppler_page_get_size(page, &w, &h);
    const bool landscape = w > h;
    paperWidth = landscape ? kPaperHeight : kPaperWidth;
    paperHeight = landscape ? kPaperWidth : kPaperHeight;
}

// As the window's print job draws a page (shell/gtk/print.cpp): fitted to
// the paper, centred across and from the top, clipped to the paper.
void drawPage(cairo_t* cr, PopplerPage* page, double w, double h, double paperWidth, double paperHeight) {
    const double scale = w > 0 && h > 0 ? std::min(paperWidth / w, paperHeight / h) : 1;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, paperWidth, paperHeight);
    cairo_clip(cr);
    cairo_translate(cr, (paperWidth - w * scale) / 2, 0);
    cairo_scale(cr, scale, scale);
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
}

// Draws every page of `document` on `surface`, a page of paper each.
ov::Status drawAll(PopplerDocument* document, cairo_surface_t* surface, const PageStarting& starting) {
    Context cr(cairo_create(surface));
    const int pages = poppler_document_get_n_pages(document);
    for (int i = 0; i < pages; ++i) {
        if (starting) starting(i);
        Page page(poppler_document_get_page(document, i));
        if (!page) return ov::Error::wrap(kStep, "第" + std::to_string(i + 1) + "页无法读取");
        double w = 0, h = 0, paperWidth = 0, paperHeight = 0;
        paperFor(page.get(), w, h, paperWidth, paperHeight);
        cairo_pdf_surface_set_size(surface, paperWidth, paperHeight);
        drawPage(cr.get(), page.get(), w, h, paperWidth, paperHeight);
        cairo_show_page(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return ov::Error::wrap(kStep, cairo_status_to_string(cairo_status(cr.get())));
    }
    cr.reset();
    cairo_surface_finish(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return ov::Error::wrap(kStep, cairo_status_to_string(cairo_surface_status(surface)));
    return std::nullopt;
}

}  // namespace

ov::Status writePrintRendition(const std::string& merged, const std::string& path, const PageStarting& starting) {
    GError* error = nullptr;
    GBytes* bytes = g_bytes_new_static(merged.data(), merged.size());
    Document document(poppler_document_new_from_bytes(bytes, nullptr, &error));
    g_bytes_unref(bytes);
    if (!document) return popplerError(error);
    Surface surface(cairo_pdf_surface_create(path.c_str(), kPaperWidth, kPaperHeight));
    return drawAll(document.get(), surface.get(), starting);
}

ov::Status checkPrintable(const std::string& path, const PageStarting& starting) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    Document document(uri ? poppler_document_new_from_file(uri, nullptr, &error) : nullptr);
    g_free(uri);
    if (!document) return popplerError(error);
    Surface surface(cairo_pdf_surface_create_for_stream(
        [](void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }, nullptr, kPaperWidth,
        kPaperHeight));
    return drawAll(document.get(), surface.get(), starting);
}

}  // namespace sheets
