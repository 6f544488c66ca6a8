#include "sheets/sheet_marks.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <memory>

namespace sheets {

namespace {

constexpr const char* kStep = "绘制汇总页失败";

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
void unrefObject(void* p) { g_object_unref(p); }
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, Deleter<cairo_font_options_t, cairo_font_options_destroy>>;
using Object = std::unique_ptr<void, Deleter<void, unrefObject>>;

// Text pango can take: valid UTF-8 (a damaged byte becomes U+FFFD).
std::string validUtf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

void setColor(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// As the page's canvas draws it: the baseline at y, the anchor at x by the
// alignment, and a text wider than its room compressed sideways about the
// anchor.
void drawText(cairo_t* cr, PangoLayout* layout, const Mark& mark) {
    FontDescription font(pango_font_description_new());
    pango_font_description_set_family(font.get(), kMarksFontFamily);
    pango_font_description_set_weight(font.get(), mark.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(), mark.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font.get());
    const std::string text = validUtf8(mark.text);
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    const double left = mark.align == Mark::Align::Right ? -width : mark.align == Mark::Align::Center ? -width / 2 : 0;
    cairo_save(cr);
    setColor(cr, mark.color);
    cairo_translate(cr, mark.x, mark.y);
    if (mark.maxWidth > 0 && width > mark.maxWidth) cairo_scale(cr, mark.maxWidth / width, 1);
    cairo_move_to(cr, left, -baseline);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

void drawMark(cairo_t* cr, PangoLayout* layout, const Mark& mark) {
    if (mark.kind == Mark::Kind::Text) {
        drawText(cr, layout, mark);
        return;
    }
    cairo_save(cr);
    setColor(cr, mark.color);
    cairo_set_line_width(cr, mark.lineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (!mark.dash.empty()) cairo_set_dash(cr, mark.dash.data(), static_cast<int>(mark.dash.size()), 0);
    if (mark.kind == Mark::Kind::Line) {
        cairo_move_to(cr, mark.x, mark.y);
        cairo_line_to(cr, mark.x2, mark.y2);
    } else {
        cairo_rectangle(cr, mark.x, mark.y, mark.width, mark.height);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

ov::Result<std::string> marksDocument(const std::vector<const Sheet*>& sheets) {
    if (sheets.empty()) return ov::Error::wrap(kStep, "没有页面");
    std::string bytes;
    Surface surface(cairo_pdf_surface_create_for_stream(appendBytes, &bytes, sheets[0]->width, sheets[0]->height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return ov::Error::wrap(kStep, cairo_status_to_string(cairo_surface_status(surface.get())));
    Cairo cr(cairo_create(surface.get()));
    // A font map of this call's own: bound calls run on threads of their own.
    Object fontMap(pango_cairo_font_map_new());
    Object context(pango_font_map_create_context(PANGO_FONT_MAP(fontMap.get())));
    auto* pango = PANGO_CONTEXT(context.get());
    // Unhinted, unrounded: the glyphs sit where the page's canvas puts them.
    FontOptions options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango, options.get());
    pango_context_set_round_glyph_positions(pango, FALSE);
    pango_cairo_update_context(cr.get(), pango);
    Object layout(pango_layout_new(pango));
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (i > 0) cairo_pdf_surface_set_size(surface.get(), sheets[i]->width, sheets[i]->height);
        for (const auto& mark : sheets[i]->marks) drawMark(cr.get(), PANGO_LAYOUT(layout.get()), mark);
        cairo_show_page(cr.get());
    }
    layout.reset();
    cr.reset();
    cairo_surface_finish(surface.get());
    const cairo_status_t status = cairo_surface_status(surface.get());
    surface.reset();
    if (status != CAIRO_STATUS_SUCCESS) return ov::Error::wrap(kStep, cairo_status_to_string(status));
    return bytes;
}

}  // namespace sheets
