// The marks on Windows, without the glib/cairo/pango chain: written by qpdf
// as PDF text in Adobe's standard Simplified Chinese font (STSong-Light,
// character collection Adobe-GB1), which every PDF viewer of a Chinese
// Windows supplies from the system's own fonts (SimSun) and whose text can be
// extracted through its standard Unicode map. No font is embedded, so the
// widths the texts are laid out with are the ones the font dictionary
// declares: ideographs a full em, ASCII half an em, as SimSun draws them.
#include "sheets/sheet_marks.h"

#include <charconv>
#include <memory>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace sheets {

namespace {

constexpr const char* kStep = "绘制汇总页失败";

std::string number(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return ec == std::errc() ? std::string(buf, end) : "0";
}

// The code points of UTF-8 text; a damaged byte becomes U+FFFD.
std::u32string codePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 4;
        constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        bool valid = extra < 4 && i + extra < text.size();
        char32_t cp = !valid ? 0 : extra == 0 ? c : c & (0x7f >> (extra + 1));
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + k]);
            valid = (n & 0xc0) == 0x80;
            cp = (cp << 6) | (n & 0x3f);
        }
        if (valid && (cp < kLeast[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) valid = false;
        out.push_back(valid ? cp : 0xfffd);
        i += valid ? extra + 1 : 1;
    }
    return out;
}

// The text as the UTF-16 codes of the font's map, in hex.
std::string utf16Hex(const std::u32string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto unit = [&](unsigned u) {
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xf]);
    };
    for (char32_t cp : text) {
        if (cp >= 0x10000) {
            unit(0xd800 + ((cp - 0x10000) >> 10));
            unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            unit(static_cast<unsigned>(cp));
        }
    }
    return out;
}

// In ems, as the font dictionary declares: ASCII half, the rest whole.
double emWidth(const std::u32string& text) {
    double width = 0;
    for (char32_t cp : text) width += cp >= 0x20 && cp <= 0x7e ? 0.5 : 1.0;
    return width;
}

QPDFObjectHandle name(const char* text) { return QPDFObjectHandle::newName(text); }

QPDFObjectHandle songFont(QPDF& pdf) {
    auto descriptor = QPDFObjectHandle::newDictionary();
    descriptor.replaceKey("/Type", name("/FontDescriptor"));
    descriptor.replaceKey("/FontName", name("/STSong-Light"));
    descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(6));
    descriptor.replaceKey("/FontBBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(-250, -143, 1000, 857)));
    descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
    descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(857));
    descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(-143));
    descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(857));
    descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(91));

    auto system = QPDFObjectHandle::newDictionary();
    system.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
    system.replaceKey("/Ordering", QPDFObjectHandle::newString("GB1"));
    system.replaceKey("/Supplement", QPDFObjectHandle::newInteger(4));

    // CIDs 1 to 95 are the ASCII the map sends U+0020..U+007E to.
    auto widths = QPDFObjectHandle::parse("[1 95 500]");
    auto cidFont = QPDFObjectHandle::newDictionary();
    cidFont.replaceKey("/Type", name("/Font"));
    cidFont.replaceKey("/Subtype", name("/CIDFontType0"));
    cidFont.replaceKey("/BaseFont", name("/STSong-Light"));
    cidFont.replaceKey("/CIDSystemInfo", system);
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    cidFont.replaceKey("/DW", QPDFObjectHandle::newInteger(1000));
    cidFont.replaceKey("/W", widths);

    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", name("/Font"));
    font.replaceKey("/Subtype", name("/Type0"));
    font.replaceKey("/BaseFont", name("/STSong-Light-UniGB-UTF16-H"));
    font.replaceKey("/Encoding", name("/UniGB-UTF16-H"));
    auto descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(pdf.makeIndirectObject(cidFont));
    font.replaceKey("/DescendantFonts", descendants);
    return pdf.makeIndirectObject(font);
}

std::string colour(const Rgb& c, const char* op) {
    return number(c.r) + " " + number(c.g) + " " + number(c.b) + " " + op + "\n";
}

// As the page's canvas draws it: the baseline at y, the anchor at x by the
// alignment, and a text wider than its room compressed sideways about the
// anchor. PDF's y runs up from the sheet's foot.
std::string textOps(const Mark& mark, double sheetHeight) {
    const std::u32string text = codePoints(mark.text);
    if (text.empty()) return "";
    const double width = emWidth(text) * mark.size;
    const double left = mark.align == Mark::Align::Right ? -width : mark.align == Mark::Align::Center ? -width / 2 : 0;
    const double squeeze = mark.maxWidth > 0 && width > mark.maxWidth ? mark.maxWidth / width : 1;
    std::string ops = "q\n" + colour(mark.color, "rg");
    // Bold: the glyphs filled and stroked in their own colour (the font has no bold face).
    if (mark.bold) ops += colour(mark.color, "RG") + number(mark.size * 0.04) + " w\n";
    ops += "BT\n/F1 " + number(mark.size) + " Tf\n" + (mark.bold ? "2" : "0") + " Tr\n" + number(squeeze) +
           " 0 0 1 " + number(mark.x + left * squeeze) + " " + number(sheetHeight - mark.y) + " Tm\n<" +
           utf16Hex(text) + "> Tj\nET\nQ\n";
    return ops;
}

std::string ruleOps(const Mark& mark, double sheetHeight) {
    std::string ops = "q\n" + colour(mark.color, "RG") + number(mark.lineWidth) + " w\n0 J\n";
    if (!mark.dash.empty()) {
        ops += "[";
        for (double d : mark.dash) ops += number(d) + " ";
        ops += "] 0 d\n";
    }
    if (mark.kind == Mark::Kind::Line)
        ops += number(mark.x) + " " + number(sheetHeight - mark.y) + " m " + number(mark.x2) + " " +
               number(sheetHeight - mark.y2) + " l S\n";
    else
        ops += number(mark.x) + " " + number(sheetHeight - mark.y - mark.height) + " " + number(mark.width) + " " +
               number(mark.height) + " re S\n";
    return ops + "Q\n";
}

}  // namespace

ov::Result<std::string> marksDocument(const std::vector<const Sheet*>& sheets) {
    if (sheets.empty()) return ov::Error::wrap(kStep, "没有页面");
    try {
        QPDF pdf;
        pdf.emptyPDF();
        const QPDFObjectHandle font = songFont(pdf);
        QPDFPageDocumentHelper pages(pdf);
        for (const Sheet* sheet : sheets) {
            std::string content;
            for (const auto& mark : sheet->marks)
                content += mark.kind == Mark::Kind::Text ? textOps(mark, sheet->height) : ruleOps(mark, sheet->height);
            auto fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/F1", font);
            auto resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", fonts);
            auto page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", name("/Page"));
            page.replaceKey("/MediaBox",
                            QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, sheet->width, sheet->height)));
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", pdf.newStream(content));
            pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        }
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setCompressStreams(true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        return ov::Error::wrap(kStep, e.what());
    }
}

}  // namespace sheets
