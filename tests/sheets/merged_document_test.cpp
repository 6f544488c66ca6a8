// The merged document, checked the way a reader of the file sees it: poppler
// renders it back (pdftoppm), extracts its text (pdftotext) and lists its
// images (pdfimages). Input invoices are generated here with qpdf; the real
// ones in ../shared/fixtures/real-invoices are used when present.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <string>
#include <vector>

#include "clientlib/auth/base64.h"
#include "sheets/merged_document.h"
#include "sheets/sheet_plan.h"
#include "sheets/jpeg_writer.h"
#include "sheets/poppler_tools.h"

namespace fs = std::filesystem;
using sheets::Box;
using sheets::PlanSource;
using sheets::SheetPlan;
using ovtest::Raster;
using ovtest::renderPages;
using ovtest::run;

namespace {

constexpr double kA4Width = 595.28, kA4Height = 841.89;
constexpr double kMm = 72.0 / 25.4;

struct Rect {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    bool empty() const { return x1 < x0; }
};

// Bounding box (points, top-left origin) of the pixels in `area` that `match`.
template <class Match>
Rect boundsOf(const Raster& r, double scale, const Box& area, Match match, long* count = nullptr) {
    Rect b;
    long n = 0;
    const int xa = std::max(0, static_cast<int>(area.x * scale)), xb = std::min(r.width, static_cast<int>((area.x + area.width) * scale));
    const int ya = std::max(0, static_cast<int>(area.y * scale)), yb = std::min(r.height, static_cast<int>((area.y + area.height) * scale));
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x)
            if (match(r.at(x, y))) {
                ++n;
                b.x0 = std::min(b.x0, x / scale);
                b.y0 = std::min(b.y0, y / scale);
                b.x1 = std::max(b.x1, (x + 1) / scale);
                b.y1 = std::max(b.y1, (y + 1) / scale);
            }
    if (count) *count = n;
    return b;
}

bool dark(const unsigned char* p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; }
bool red(const unsigned char* p) { return p[0] > 170 && p[1] < 100 && p[2] < 100; }
bool green(const unsigned char* p) { return p[1] > 150 && p[0] < 100 && p[2] < 100; }
bool blue(const unsigned char* p) { return p[2] > 150 && p[0] < 100 && p[1] < 100; }

// ---- inputs ------------------------------------------------------------------

// A one-page invoice: a frame along the page edge (its bounding box), the
// number in a standard font, a blue mark at the top centre (to see turns), a
// red seal as a printable signature widget and a green hidden widget.
std::string makeInvoicePdf(const std::string& number, double w, double h) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    std::ostringstream content;
    content << "0 0 0 RG 2 w 1 1 " << w - 2 << " " << h - 2 << " re S\n"
            << "BT /F1 20 Tf 40 " << h - 80 << " Td (" << number << ") Tj ET\n"
            << "0 0 1 rg " << w / 2 - 20 << " " << h - 24 << " 40 16 re f\n";
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] >>"));
    page.replaceKey("/Resources", QPDFObjectHandle::parse("<< >>"));
    page.getKey("/Resources").replaceKey("/Font", QPDFObjectHandle::newDictionary());
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", pdf.newStream(content.str()));

    auto appearance = [&](const char* colour) {
        auto ap = pdf.newStream(std::string(colour) + " rg 0 0 60 60 re f");
        ap.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 60 60] >>"));
        return ap;
    };
    auto widget = [&](const char* colour, int flags, double x) {
        auto annot = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (seal" + std::to_string(x) + ") /F " + std::to_string(flags) +
            " /Rect [" + std::to_string(x) + " 40 " + std::to_string(x + 60) + " 100] >>"));
        annot.replaceKey("/AP", QPDFObjectHandle::newDictionary());
        annot.getKey("/AP").replaceKey("/N", appearance(colour));
        annot.replaceKey("/P", page);
        return annot;
    };
    auto seal = widget("1 0 0", 4, w - 120);
    auto hidden = widget("0 1 0", 4 | 2, 40);
    auto annots = QPDFObjectHandle::newArray();
    annots.appendItem(seal);
    annots.appendItem(hidden);
    page.replaceKey("/Annots", annots);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    auto form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
    form.replaceKey("/Fields", annots);
    pdf.getRoot().replaceKey("/AcroForm", form);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string makePng(int w, int h) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
    }, nullptr);
    // RGBA: the transparent half must come out white.
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &row[static_cast<std::size_t>(x) * 4];
            p[0] = 0; p[1] = 0; p[2] = 0; p[3] = x < w / 2 ? 255 : 0;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG whose left half is black and right half white, in the given form.
struct PngForm {
    const char* label;
    int colorType;
    int depth;
    bool interlaced;
    bool transparentWhite;  // a tRNS chunk making white transparent (flattened back to white)
    bool passesThrough;
};

void PrintTo(const PngForm& form, std::ostream* os) { *os << form.label; }

std::string makePngAs(const PngForm& form, int w, int h) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
    }, nullptr);
    png_set_IHDR(png, info, w, h, form.depth, form.colorType,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    if (form.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
    png_byte alpha[2] = {255, 0};
    png_color_16 white{1, 0xFFFF, 0xFFFF, 0xFFFF, static_cast<png_uint_16>((1 << form.depth) - 1)};
    if (form.transparentWhite) png_set_tRNS(png, info, alpha, 2, &white);
    png_write_info(png, info);
    if (form.depth < 8) png_set_packing(png);
    if (form.depth == 16) png_set_swap(png);  // rows below are little-endian samples
    const int channels = form.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const int sampleBytes = form.depth == 16 ? 2 : 1;
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * channels * sampleBytes);
    for (int x = 0; x < w; ++x) {
        const bool black = x < w / 2;
        const int value = form.colorType == PNG_COLOR_TYPE_PALETTE ? (black ? 0 : 1) : (black ? 0 : (1 << form.depth) - 1);
        for (int c = 0; c < channels; ++c) {
            unsigned char* sample = &row[(static_cast<std::size_t>(x) * channels + c) * sampleBytes];
            sample[0] = static_cast<unsigned char>(value & 0xFF);
            if (sampleBytes == 2) sample[1] = static_cast<unsigned char>(value >> 8);
        }
    }
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string makeJpeg(int w, int h) {
    return ovtest::jpegOf(w, h, [](int, int) -> unsigned char { return 40; });
}

// ---- the page's geometry, as compose.js states it (sheet pixels) -------------

struct Geometry {
    bool landscape;
    bool quarterTurn;
    std::vector<std::array<double, 4>> slotsPx;
    std::vector<std::array<double, 4>> linesPx;
};

const Geometry kDual{false, false, {{68, 68, 3372, 2320}, {68, 2574, 3372, 2320}}, {{68, 2481, 3440, 2481}}};
const Geometry kQuad{true, true,
                     {{68, 68, 2379, 1652}, {2515, 68, 2379, 1652}, {68, 1788, 2379, 1652}, {2515, 1788, 2379, 1652}},
                     {{2481, 68, 2481, 3440}, {68, 1754, 4893, 1754}}};

sheets::Sheet sheetFor(const Geometry& g) {
    sheets::Sheet sheet;
    sheet.landscape = g.landscape;
    sheet.width = g.landscape ? kA4Height : kA4Width;
    sheet.height = g.landscape ? kA4Width : kA4Height;
    const double sx = sheet.width / (g.landscape ? 4961 : 3508), sy = sheet.height / (g.landscape ? 3508 : 4961);
    sheet.quarterTurn = g.quarterTurn;
    for (const auto& s : g.slotsPx) sheet.slots.push_back({Box{s[0] * sx, s[1] * sy, s[2] * sx, s[3] * sy}, -1, 1, -1});
    for (const auto& l : g.linesPx) sheet.lines.push_back({l[0] * sx, l[1] * sy, l[2] * sx, l[3] * sy});
    sheet.lineWidth = 6 * sx;
    return sheet;
}

// Where the raster sheet draws a page of w x h into a slot (compose.js's
// fitUpright / fitQuarterTurn), in points; `turned` tells whether it lies on its side.
Box rasterPlacement(const Box& box, bool quarterTurn, double w, double h, bool* turned) {
    *turned = quarterTurn && w < h;
    const double across = *turned ? h : w, down = *turned ? w : h;
    const double s = std::min(box.width / across, box.height / down);
    return {box.x + (box.width - across * s) / 2, box.y + (box.height - down * s) / 2, across * s, down * s};
}

class MergedDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ov-sheets-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    ov::Result<sheets::WriteOutcome> write(const SheetPlan& plan, std::vector<std::string>* log = nullptr) {
        return sheets::writeMergedDocument(plan, out(), [log](const std::string& line) {
            if (log) log->push_back(line);
        });
    }
    std::string out() const { return (dir_ / "merged.pdf").string(); }

    fs::path dir_;
};

struct LayoutCase {
    const char* name;
    const Geometry* geometry;  // nullptr: "single", the page fitted on the whole A4 page
    std::vector<std::pair<double, double>> pageSizes;  // one invoice per slot, in order
};

class LayoutTest : public MergedDocumentTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, EachInvoiceSitsAtTheRasterSheetsRectangleWithItsTextAndSeal) {
    const auto& param = GetParam();
    SheetPlan plan;
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < param.pageSizes.size(); ++i) {
        numbers.push_back("INV-" + std::to_string(40001 + i));
        plan.sources.push_back({PlanSource::Kind::Pdf, numbers.back(),
                                makeInvoicePdf(numbers.back(), param.pageSizes[i].first, param.pageSizes[i].second)});
    }
    std::vector<std::pair<int, Box>> expected;  // sheet index, placed box
    std::vector<bool> turnedFlags;
    if (param.geometry) {
        const std::size_t perSheet = param.geometry->slotsPx.size();
        for (std::size_t i = 0; i < plan.sources.size(); i += perSheet) {
            auto sheet = sheetFor(*param.geometry);
            sheet.slots.resize(std::min(perSheet, plan.sources.size() - i));
            for (std::size_t k = 0; k < sheet.slots.size(); ++k) sheet.slots[k].source = static_cast<int>(i + k);
            plan.sheets.push_back(sheet);
        }
    } else {
        for (std::size_t i = 0; i < plan.sources.size(); ++i) {
            sheets::Sheet sheet;
            sheet.slots.push_back({Box{0, 0, kA4Width, kA4Height}, static_cast<int>(i), 1, -1});
            plan.sheets.push_back(sheet);
        }
    }
    for (std::size_t s = 0; s < plan.sheets.size(); ++s)
        for (const auto& slot : plan.sheets[s].slots) {
            bool turned = false;
            const auto& size = param.pageSizes[static_cast<std::size_t>(slot.source)];
            expected.emplace_back(static_cast<int>(s),
                                  rasterPlacement(slot.box, plan.sheets[s].quarterTurn, size.first, size.second, &turned));
            turnedFlags.push_back(turned);
        }

    auto outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    ASSERT_TRUE(outcome->missing.empty());

    const double dpi = 72;
    auto pages = renderPages(out(), dpi);
    ASSERT_EQ(pages.size(), plan.sheets.size());
    for (std::size_t s = 0; s < pages.size(); ++s) {
        const bool landscape = plan.sheets[s].landscape;
        EXPECT_NEAR(pages[s].width, landscape ? 842 : 595, 1);
        EXPECT_NEAR(pages[s].height, landscape ? 595 : 842, 1);
    }
    const std::string text = run({"pdftotext", out(), "-"});
    for (const auto& n : numbers) EXPECT_NE(text.find(n), std::string::npos) << n;

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [sheetIndex, placed] = expected[i];
        const Raster& page = pages[static_cast<std::size_t>(sheetIndex)];
        Box around{placed.x - 6, placed.y - 6, placed.width + 12, placed.height + 12};
        Rect content = boundsOf(page, dpi / 72, around, dark);
        ASSERT_FALSE(content.empty()) << "slot " << i;
        EXPECT_NEAR(content.x0, placed.x, kMm) << "slot " << i;
        EXPECT_NEAR(content.y0, placed.y, kMm) << "slot " << i;
        EXPECT_NEAR(content.x1, placed.x + placed.width, kMm) << "slot " << i;
        EXPECT_NEAR(content.y1, placed.y + placed.height, kMm) << "slot " << i;

        long sealPixels = 0, hiddenPixels = 0;
        boundsOf(page, dpi / 72, placed, red, &sealPixels);
        boundsOf(page, dpi / 72, placed, green, &hiddenPixels);
        EXPECT_GT(sealPixels, 100) << "the printable seal of slot " << i;
        EXPECT_EQ(hiddenPixels, 0) << "the hidden widget of slot " << i;

        // The top-centre mark: at the top of an upright page, at the right of a turned one.
        Rect mark = boundsOf(page, dpi / 72, placed, blue);
        ASSERT_FALSE(mark.empty()) << "slot " << i;
        const double mx = (mark.x0 + mark.x1) / 2 - placed.x, my = (mark.y0 + mark.y1) / 2 - placed.y;
        if (turnedFlags[i]) {
            EXPECT_GT(mx, placed.width * 0.9) << "slot " << i;
            EXPECT_NEAR(my, placed.height / 2, 3) << "slot " << i;
        } else {
            EXPECT_LT(my, placed.height * 0.1) << "slot " << i;
            EXPECT_NEAR(mx, placed.width / 2, 3) << "slot " << i;
        }
    }

    // The divider lines in the page's colour (#d0d5dd), at the geometry's places.
    for (std::size_t s = 0; s < plan.sheets.size(); ++s) {
        for (const auto& l : plan.sheets[s].lines) {
            const double x = (l.x1 + l.x2) / 2 + (l.x1 == l.x2 ? 0 : 37), y = (l.y1 + l.y2) / 2 + (l.y1 == l.y2 ? 0 : 37);
            const unsigned char* p = pages[s].at(static_cast<int>(x * dpi / 72), static_cast<int>(y * dpi / 72));
            EXPECT_NEAR(p[0], 0xd0, 12);
            EXPECT_NEAR(p[1], 0xd5, 12);
            EXPECT_NEAR(p[2], 0xdd, 12);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"dual", &kDual, {{610, 394}, {595, 420}, {610, 394}}},
                      LayoutCase{"quad", &kQuad, {{610, 394}, {420, 595}, {500, 500}, {300, 600}, {610, 394}}},
                      LayoutCase{"single", nullptr, {{610, 394}, {420, 595}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergedDocumentTest, AnUnreadablePageIsReportedUntilItsImageComesAlongThenTakesItsSlot) {
    SheetPlan plan;
    plan.sources.push_back({PlanSource::Kind::Pdf, "broken.pdf", "%PDF-1.7\nnot really a pdf"});
    plan.sources.push_back({PlanSource::Kind::Pdf, "good.pdf", makeInvoicePdf("INV-1", 610, 394)});
    auto sheet = sheetFor(kDual);
    sheet.slots[0].source = 0;
    sheet.slots[1].source = 1;
    plan.sheets.push_back(sheet);

    auto outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    ASSERT_EQ(outcome->missing.size(), 1u);
    EXPECT_EQ(outcome->missing[0].source, 0);
    EXPECT_EQ(outcome->missing[0].page, 1);
    EXPECT_FALSE(fs::exists(out()));

    plan.sources.push_back({PlanSource::Kind::Png, "broken.pdf", makePng(300, 200)});
    plan.sheets[0].slots[0].fallback = 2;
    outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_TRUE(outcome->missing.empty());
    auto pages = renderPages(out(), 72);
    ASSERT_EQ(pages.size(), 1u);
    // The image's opaque (black) left half fills the left half of its fitted box.
    bool turned = false;
    Box placed = rasterPlacement(plan.sheets[0].slots[0].box, false, 300, 200, &turned);
    Rect black = boundsOf(pages[0], 1, plan.sheets[0].slots[0].box, dark);
    EXPECT_NEAR(black.x0, placed.x, kMm);
    EXPECT_NEAR(black.x1, placed.x + placed.width / 2, kMm);
    EXPECT_NEAR(black.y0, placed.y, kMm);
    EXPECT_NEAR(black.y1, placed.y + placed.height, kMm);
    EXPECT_NE(run({"pdftotext", out(), "-"}).find("INV-1"), std::string::npos);
}

// A write that fails names its cause in Chinese (qpdf's words as the
// detail line), and leaves no part file behind.
TEST_F(MergedDocumentTest, AFailedWriteSaysWhyInChinese) {
    SheetPlan plan;
    plan.sources.push_back({PlanSource::Kind::Pdf, "good.pdf", makeInvoicePdf("INV-1", 610, 394)});
    auto sheet = sheetFor(kDual);
    sheet.slots[0].source = 0;
    sheet.slots.resize(1);
    plan.sheets.push_back(sheet);
    // A file where the folder should be.
    { std::ofstream(dir_ / "plain") << "x"; }
    const std::string target = (dir_ / "plain" / "merged.pdf").string();
    auto outcome = sheets::writeMergedDocument(plan, target, nullptr);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message().rfind("保存文件失败: 路径中有一段不是文件夹\n详情: ", 0), 0u) << outcome.error().message();
}

// A plan made in code (not read from the page's JSON) with an index outside
// its sources is refused with its reason, never read past the list's end.
TEST_F(MergedDocumentTest, APlanWhoseSlotNamesNoSourceIsRefused) {
    struct Case {
        const char* label;
        int source, page, fallback, turn;
        const char* reason;
    };
    for (const Case& c : {Case{"no source", -1, 1, -1, 0, "文件序号不正确"},
                          Case{"past the last source", 1, 1, -1, 0, "文件序号不正确"},
                          Case{"fallback past the last source", 0, 1, 1, 0, "文件序号不正确"},
                          Case{"page 0", 0, 0, -1, 0, "页码不正确"},
                          Case{"turn 4", 0, 1, -1, 4, "旋转方向不正确"}}) {
        SheetPlan plan;
        plan.sources.push_back({PlanSource::Kind::Pdf, "good.pdf", makeInvoicePdf("INV-1", 610, 394)});
        auto sheet = sheetFor(kDual);
        sheet.slots.resize(1);
        sheet.slots[0].source = c.source;
        sheet.slots[0].page = c.page;
        sheet.slots[0].fallback = c.fallback;
        sheet.slots[0].turn = c.turn;
        plan.sheets.push_back(sheet);
        const std::string expected = std::string("排版数据无效: ") + c.reason;
        auto written = sheets::writeMergedDocument(plan, (dir_ / "merged.pdf").string(), nullptr);
        ASSERT_FALSE(written.ok()) << c.label;
        EXPECT_EQ(written.error().message(), expected) << c.label;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "merged.pdf")) << c.label;
        auto bytes = sheets::mergedDocumentBytes(plan, nullptr);
        ASSERT_FALSE(bytes.ok()) << c.label;
        EXPECT_EQ(bytes.error().message(), expected) << c.label;
    }
}

TEST_F(MergedDocumentTest, ImagesKeepTheirOwnPixelsAndJpegBytesPassThroughUnchanged) {
    SheetPlan plan;
    const std::string jpeg = makeJpeg(320, 240);
    plan.sources.push_back({PlanSource::Kind::Png, "scan.png", makePng(1234, 877)});
    plan.sources.push_back({PlanSource::Kind::Jpeg, "photo.jpg", jpeg});
    auto sheet = sheetFor(kQuad);
    sheet.slots.resize(2);
    sheet.slots[0].source = 0;
    sheet.slots[1].source = 1;
    plan.sheets.push_back(sheet);
    auto outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();

    const std::string list = run({"pdfimages", "-list", out()});
    EXPECT_NE(list.find(" 1234   877 "), std::string::npos) << list;
    EXPECT_NE(list.find("   320   240 "), std::string::npos) << list;
    EXPECT_NE(list.find("jpeg"), std::string::npos) << list;
    std::ifstream in(out(), std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find(jpeg), std::string::npos) << "the JPEG file's bytes, unchanged";
}

// A scan or photo taken turned is placed turned back by the slot's quarter
// turns: the PDF page's top-centre mark, and the JPEG's dark top band (its
// bytes still passed through), end where the turn puts the page's top.
TEST_F(MergedDocumentTest, ATurnedPageOrImageIsPlacedTurnedByItsSlotsQuarterTurns) {
    const std::string jpeg = ovtest::jpegOf(300, 200, [](int, int y) -> unsigned char { return y < 20 ? 0 : 200; });
    for (int turn = 0; turn < 4; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        SheetPlan plan;
        plan.sources.push_back({PlanSource::Kind::Pdf, "scan.pdf", makeInvoicePdf("INV-7", 400, 300)});
        plan.sources.push_back({PlanSource::Kind::Jpeg, "photo.jpg", jpeg});
        auto sheet = sheetFor(kDual);
        for (int i = 0; i < 2; ++i) {
            sheet.slots[i].source = i;
            sheet.slots[i].turn = turn;
        }
        plan.sheets.push_back(sheet);
        auto outcome = write(plan);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        auto pages = renderPages(out(), 72);
        ASSERT_EQ(pages.size(), 1u);
        const bool sideways = turn % 2 == 1;
        auto where = [&](const Box& placed, const Rect& mark) {
            const double mx = ((mark.x0 + mark.x1) / 2 - placed.x) / placed.width;
            const double my = ((mark.y0 + mark.y1) / 2 - placed.y) / placed.height;
            // Where the page's top edge ends: 0 top, 1 right, 2 bottom, 3 left.
            if (my < 0.15) return 0;
            if (mx > 0.85) return 1;
            if (my > 0.85) return 2;
            if (mx < 0.15) return 3;
            return -1;
        };
        bool turned = false;
        Box pdfPlaced = rasterPlacement(sheet.slots[0].box, false, sideways ? 300 : 400, sideways ? 400 : 300, &turned);
        Rect mark = boundsOf(pages[0], 1, pdfPlaced, blue);
        ASSERT_FALSE(mark.empty());
        EXPECT_EQ(where(pdfPlaced, mark), turn) << "the PDF page";
        Rect frame = boundsOf(pages[0], 1, Box{pdfPlaced.x - 6, pdfPlaced.y - 6, pdfPlaced.width + 12, pdfPlaced.height + 12}, dark);
        EXPECT_NEAR(frame.x1 - frame.x0, pdfPlaced.width, kMm);
        EXPECT_NEAR(frame.y1 - frame.y0, pdfPlaced.height, kMm);

        Box jpegPlaced = rasterPlacement(sheet.slots[1].box, false, sideways ? 200 : 300, sideways ? 300 : 200, &turned);
        Rect band = boundsOf(pages[0], 1, jpegPlaced, dark);
        ASSERT_FALSE(band.empty());
        EXPECT_EQ(where(jpegPlaced, band), turn) << "the JPEG";
        std::ifstream in(out(), std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(written.find(jpeg), std::string::npos) << "the JPEG file's bytes, unchanged";
    }
}

// A plan of one dual sheet whose first slot holds the PNG "scan.png".
SheetPlan scanOnDualSheet(std::string png) {
    SheetPlan plan;
    plan.sources.push_back({PlanSource::Kind::Png, "scan.png", std::move(png)});
    auto sheet = sheetFor(kDual);
    sheet.slots.resize(1);
    sheet.slots[0].source = 0;
    plan.sheets.push_back(sheet);
    return plan;
}

class PngFormTest : public MergedDocumentTest, public ::testing::WithParamInterface<PngForm> {};

// Plain PNGs keep their compressed data (declared with PNG's predictors);
// the rest are decoded. Either way the picture is the same.
TEST_P(PngFormTest, ShowsTheSamePictureWhetherPassedThroughOrDecoded) {
    const PngForm& form = GetParam();
    SheetPlan plan = scanOnDualSheet(makePngAs(form, 301, 200));
    auto outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();

    std::ifstream in(out(), std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.find("/Predictor 15") != std::string::npos, form.passesThrough);
    auto pages = renderPages(out(), 72);
    ASSERT_EQ(pages.size(), 1u);
    bool turned = false;
    const Box& box = plan.sheets[0].slots[0].box;
    Box placed = rasterPlacement(box, false, 301, 200, &turned);
    Rect black = boundsOf(pages[0], 1, box, dark);
    EXPECT_NEAR(black.x0, placed.x, kMm);
    EXPECT_NEAR(black.x1, placed.x + placed.width * 150 / 301, kMm);
    EXPECT_NEAR(black.y0, placed.y, kMm);
    EXPECT_NEAR(black.y1, placed.y + placed.height, kMm);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PngFormTest,
    ::testing::Values(PngForm{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false, true},
                      PngForm{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false, true},
                      PngForm{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, true},
                      PngForm{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false, true},
                      PngForm{"rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, false},
                      PngForm{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, false},
                      PngForm{"greyTransparentWhite", PNG_COLOR_TYPE_GRAY, 8, false, true, false},
                      PngForm{"paletteTransparentWhite", PNG_COLOR_TYPE_PALETTE, 8, false, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- images this side cannot read: their type comes from their bytes, and
// one that still cannot be read is asked for as the page's own drawing of it.

std::uint32_t bigEndian32(const std::string& b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) | (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | static_cast<unsigned char>(b[at + 3]);
}

void putBigEndian32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// The PNG with its header's size replaced (its checksum made right again).
std::string pngDeclaring(std::string png, std::uint32_t w, std::uint32_t h) {
    putBigEndian32(png, 16, w);
    putBigEndian32(png, 20, h);
    putBigEndian32(png, 29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

// The JPEG with its frame header's size replaced (the data stays 8 x 8).
std::string jpegDeclaring(std::string jpeg, int w, int h) {
    const auto sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) return jpeg;
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
}

struct HostileImage {
    const char* label;
    std::string (*bytes)();
    bool readable;  // placed from its own bytes; otherwise asked for as the page's image
};

void PrintTo(const HostileImage& c, std::ostream* os) { *os << c.label; }

class HostileImageTest : public MergedDocumentTest, public ::testing::WithParamInterface<HostileImage> {};

TEST_P(HostileImageTest, IsPlacedFromItsBytesOrAskedForAsThePagesImage) {
    // Named and declared a PNG, whatever it really is.
    SheetPlan plan = scanOnDualSheet(GetParam().bytes());
    const auto started = std::chrono::steady_clock::now();
    auto outcome = write(plan);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    if (GetParam().readable) {
        EXPECT_TRUE(outcome->missing.empty());
        EXPECT_TRUE(fs::exists(out()));
        return;
    }
    ASSERT_EQ(outcome->missing.size(), 1u);
    EXPECT_EQ(outcome->missing[0].source, 0);
    EXPECT_EQ(outcome->missing[0].page, 1);
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_FALSE(fs::exists(out() + ".part"));

    // The page's drawing of it comes along and takes its slot.
    plan.sources.push_back({PlanSource::Kind::Png, "scan.png", makePng(300, 200)});
    plan.sheets[0].slots[0].fallback = 1;
    outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_TRUE(outcome->missing.empty());
    auto pages = renderPages(out(), 72);
    ASSERT_EQ(pages.size(), 1u);
    bool turned = false;
    const Box& box = plan.sheets[0].slots[0].box;
    Box placed = rasterPlacement(box, false, 300, 200, &turned);
    Rect black = boundsOf(pages[0], 1, box, dark);
    EXPECT_NEAR(black.x0, placed.x, kMm);
    EXPECT_NEAR(black.x1, placed.x + placed.width / 2, kMm);
}

INSTANTIATE_TEST_SUITE_P(
    Images, HostileImageTest,
    ::testing::Values(
        HostileImage{"jpegNamedPng", [] { return makeJpeg(320, 240); }, true},
        HostileImage{"pngWithBadChecksum",
                     [] {
                         std::string png = makePngAs({"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, true}, 64, 64);
                         const auto idat = png.find("IDAT") - 4;
                         const auto crcAt = idat + 8 + bigEndian32(png, idat);
                         png[crcAt] = static_cast<char>(png[crcAt] ^ 0x5A);
                         return png;
                     },
                     false},
        HostileImage{"pngWithDamagedData",
                     [] {
                         std::string png = makePngAs({"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, true}, 64, 64);
                         png[png.find("IDAT") + 10] ^= 0x5A;
                         return png;
                     },
                     false},
        HostileImage{"truncatedPng", [] { std::string png = makePng(300, 200); return png.substr(0, png.size() * 3 / 5); }, false},
        HostileImage{"notAnImage", [] { return std::string("not a png"); }, false},
        HostileImage{"pdfNamedPng", [] { return makeInvoicePdf("X", 100, 100); }, false},
        HostileImage{"jpegDeclaring23000Square", [] { return jpegDeclaring(makeJpeg(8, 8), 23000, 23000); }, false},
        HostileImage{"pngDeclaring23000Square",
                     [] { return pngDeclaring(makePngAs({"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, true}, 8, 8), 23000, 23000); },
                     false},
        HostileImage{"rgbaPngDeclaring23000Square", [] { return pngDeclaring(makePng(8, 8), 23000, 23000); }, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Decoded images are kept deflated, never as their unpacked pixels: the
// peak memory of writing eight RGBA A4 scans stays far below their
// unpacked size (88 MB), which the writer once held until the end.
TEST_F(MergedDocumentTest, DecodedScansAreHeldCompressedNotAsPixels) {
    constexpr int kScans = 8, kWidth = 1654, kHeight = 2339;  // A4 at 200 dpi
    SheetPlan plan;
    const std::string png = makePng(kWidth, kHeight);
    for (int i = 0; i < kScans; ++i) {
        plan.sources.push_back({PlanSource::Kind::Png, "scan" + std::to_string(i) + ".png", png});
        auto sheet = sheetFor(kDual);
        sheet.slots.resize(1);
        sheet.slots[0].source = i;
        plan.sheets.push_back(sheet);
    }
    // Each measurement in a process of its own: its peak is its own.
    auto peakOf = [&](bool writeIt) {
        pid_t pid = fork();
        if (pid == 0) {
            int code = 0;
            if (writeIt) {
                auto outcome = sheets::writeMergedDocument(plan, out(), nullptr);
                code = outcome.ok() && outcome->missing.empty() ? 0 : 1;
            }
            _exit(code);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return usage.ru_maxrss * 1024L;  // kilobytes on Linux
    };
    const long idle = peakOf(false);
    const long writing = peakOf(true);
    const long unpacked = 3L * kWidth * kHeight * kScans;
    std::printf("peak while writing %d scans: %ld MB above idle (unpacked %ld MB)\n", kScans, (writing - idle) >> 20,
                unpacked >> 20);
    EXPECT_LT(writing - idle, unpacked / 4);
    EXPECT_EQ(renderPages(out(), 10).size(), static_cast<std::size_t>(kScans));
}

TEST_F(MergedDocumentTest, TheRealInvoicesKeepTheirNumbersAsTextAndTheirSeals) {
    const fs::path folder = fs::path(OV_SOURCE_DIR) / ".." / "shared" / "fixtures" / "real-invoices";
    if (!fs::exists(folder / "qr-payloads.json"))
        GTEST_SKIP() << "../shared/fixtures/real-invoices is absent: the real invoices are not checked";
    std::ifstream payloadFile(folder / "qr-payloads.json");
    auto payloads = nlohmann::json::parse(payloadFile);

    SheetPlan plan;
    std::vector<std::string> numbers;
    for (const auto& [name, payload] : payloads.items()) {
        std::ifstream in(folder / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        plan.sources.push_back({PlanSource::Kind::Pdf, name, bytes});
        std::vector<std::string> fields;
        std::stringstream ss(payload.get<std::string>());
        for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
        numbers.push_back(fields.at(3));
    }
    for (std::size_t i = 0; i < plan.sources.size(); i += 2) {
        auto sheet = sheetFor(kDual);
        sheet.slots.resize(std::min<std::size_t>(2, plan.sources.size() - i));
        for (std::size_t k = 0; k < sheet.slots.size(); ++k) sheet.slots[k].source = static_cast<int>(i + k);
        plan.sheets.push_back(sheet);
    }
    std::vector<std::string> log;
    auto outcome = write(plan, &log);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_TRUE(outcome->missing.empty());
    EXPECT_TRUE(log.empty()) << log.front();

    const std::string text = run({"pdftotext", out(), "-"});
    for (const auto& n : numbers) EXPECT_NE(text.find(n), std::string::npos) << n;

    // Each seal shows: the share of red in the slot is that of the invoice
    // rendered on its own by poppler (which draws annotations itself).
    auto merged = renderPages(out(), 72);
    ASSERT_EQ(merged.size(), plan.sheets.size());
    for (std::size_t i = 0; i < plan.sources.size(); ++i) {
        const fs::path single = dir_ / "single.pdf";
        std::ofstream(single, std::ios::binary) << plan.sources[i].bytes;
        auto alone = renderPages(single.string(), 72);
        ASSERT_EQ(alone.size(), 1u);
        long ownRed = 0, placedRed = 0;
        boundsOf(alone[0], 1, Box{0, 0, 1e4, 1e4}, red, &ownRed);
        const auto& slot = plan.sheets[i / 2].slots[i % 2];
        bool turned = false;
        Box placed = rasterPlacement(slot.box, false, alone[0].width, alone[0].height, &turned);
        boundsOf(merged[i / 2], 1, placed, red, &placedRed);
        const double ownShare = double(ownRed) / (alone[0].width * alone[0].height);
        const double placedShare = double(placedRed) / (placed.width * placed.height);
        EXPECT_GT(ownShare, 0.002) << plan.sources[i].name << " has a red seal";
        EXPECT_NEAR(placedShare, ownShare, ownShare * 0.35) << plan.sources[i].name;
    }
}

// Cut lines: the same lines as the divider, dashed and in their own colour;
// the dash pattern is in the page's content stream and shows as gaps.
TEST_F(MergedDocumentTest, CutLinesAreDashedStrokesInTheirOwnColour) {
    SheetPlan plan;
    plan.sources.push_back({PlanSource::Kind::Pdf, "a.pdf", makeInvoicePdf("INV-A", 610, 394)});
    for (bool cut : {true, false}) {
        auto sheet = sheetFor(kDual);
        sheet.slots.resize(1);
        sheet.slots[0].source = 0;
        if (cut) {
            sheet.lineDash = {51 * 595.28 / 3508, 34 * 595.28 / 3508};
            sheet.lineColor = {0x98 / 255.0, 0xa2 / 255.0, 0xb3 / 255.0};
        }
        plan.sheets.push_back(sheet);
    }
    auto outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();

    QPDF written;
    written.processFile(out().c_str());
    auto pages = QPDFPageDocumentHelper(written).getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    auto contentOf = [](QPDFPageObjectHelper& page) {
        Pl_Buffer buffer("content");
        page.pipeContents(&buffer);
        std::unique_ptr<Buffer> bytes(buffer.getBuffer());
        return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    };
    EXPECT_NE(contentOf(pages[0]).find("[8.6543 5.7695] 0 d"), std::string::npos) << contentOf(pages[0]);
    EXPECT_EQ(contentOf(pages[1]).find(" d\n"), std::string::npos) << contentOf(pages[1]);

    // Along the line: the cut line's grey with gaps of white; the divider unbroken.
    const double dpi = 144;
    auto rendered = renderPages(out(), dpi);
    ASSERT_EQ(rendered.size(), 2u);
    const auto& line = plan.sheets[0].lines[0];
    auto runsAlong = [&](const Raster& r, bool (*inked)(const unsigned char*)) {
        int changes = 0, inkedCount = 0;
        bool previous = false;
        const int y = static_cast<int>(line.y1 * dpi / 72);
        for (int x = static_cast<int>(line.x1 * dpi / 72) + 1; x < static_cast<int>(line.x2 * dpi / 72) - 1; ++x) {
            const bool now = inked(r.at(x, y));
            inkedCount += now;
            if (now != previous) ++changes;
            previous = now;
        }
        return std::make_pair(changes, inkedCount);
    };
    auto cutGrey = [](const unsigned char* p) { return std::abs(p[0] - 0x98) < 20 && std::abs(p[2] - 0xb3) < 20; };
    auto dividerGrey = [](const unsigned char* p) { return std::abs(p[0] - 0xd0) < 14 && std::abs(p[2] - 0xdd) < 14; };
    auto [cutChanges, cutInked] = runsAlong(rendered[0], cutGrey);
    EXPECT_GT(cutChanges, 60) << "dashes along the cut line";
    EXPECT_GT(cutInked, 0);
    auto [plainChanges, plainInked] = runsAlong(rendered[1], dividerGrey);
    EXPECT_LE(plainChanges, 2) << "the divider is one stroke";
    EXPECT_GT(plainInked, 600);
}

// The summary sheet's marks: texts as extractable text in an embedded
// subset of the CJK font, rules and boxes as strokes, on a page of its own
// before the invoices.
TEST_F(MergedDocumentTest, MarksAreWrittenAsTextInAnEmbeddedFontSubsetAndStrokes) {
    SheetPlan plan;
    plan.sources.push_back({PlanSource::Kind::Pdf, "a.pdf", makeInvoicePdf("INV-A", 610, 394)});
    sheets::Sheet summary;
    auto text = [](double x, double y, const std::string& t, sheets::Mark::Align align, double maxWidth = 0) {
        sheets::Mark m;
        m.kind = sheets::Mark::Kind::Text;
        m.x = x;
        m.y = y;
        m.text = t;
        m.size = 12;
        m.align = align;
        m.maxWidth = maxWidth;
        return m;
    };
    summary.marks.push_back(text(300, 100, "发票报销汇总表", sheets::Mark::Align::Center));
    summary.marks.push_back(text(500, 200, "价税合计（大写）：人民币壹仟元零壹分", sheets::Mark::Align::Right));
    // Far wider than its room: compressed into it.
    summary.marks.push_back(text(100, 300, std::string("很长的销售方名称很长的销售方名称"), sheets::Mark::Align::Left, 60));
    // Not UTF-8: drawn with a stand-in character, not refused.
    summary.marks.push_back(text(100, 400, std::string("bad \xff byte"), sheets::Mark::Align::Left));
    sheets::Mark box;
    box.kind = sheets::Mark::Kind::Rect;
    box.x = 100;
    box.y = 500;
    box.width = 200;
    box.height = 50;
    box.lineWidth = 1;
    summary.marks.push_back(box);
    plan.sheets.push_back(summary);
    auto sheet = sheetFor(kDual);
    sheet.slots.resize(1);
    sheet.slots[0].source = 0;
    plan.sheets.push_back(sheet);
    auto outcome = write(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();

    const std::string first = run({"pdftotext", "-f", "1", "-l", "1", out(), "-"});
    EXPECT_NE(first.find("发票报销汇总表"), std::string::npos) << first;
    EXPECT_NE(first.find("人民币壹仟元零壹分"), std::string::npos) << first;
    EXPECT_NE(first.find("bad"), std::string::npos) << first;
    EXPECT_NE(run({"pdftotext", "-f", "2", "-l", "2", out(), "-"}).find("INV-A"), std::string::npos);
    // Embedded, and only a subset ("ABCDEF+" before its name).
    const std::string fonts = run({"pdffonts", out()});
    EXPECT_NE(fonts.find("+NotoSansCJK"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find(" yes yes "), std::string::npos) << fonts;

    auto pages = renderPages(out(), 72);
    ASSERT_EQ(pages.size(), 2u);
    // The centred title around x = 300, the right-aligned line ending at 500,
    // the compressed text within its 60 points, the box's frame.
    Rect title = boundsOf(pages[0], 1, Box{0, 80, 595, 30}, dark);
    EXPECT_NEAR((title.x0 + title.x1) / 2, 300, 3);
    Rect total = boundsOf(pages[0], 1, Box{0, 180, 595, 30}, dark);
    EXPECT_NEAR(total.x1, 500, 3);
    Rect squeezed = boundsOf(pages[0], 1, Box{0, 280, 595, 30}, dark);
    EXPECT_NEAR(squeezed.x0, 100, 3);
    EXPECT_LE(squeezed.x1, 161);
    Rect frame = boundsOf(pages[0], 1, Box{90, 490, 220, 70}, dark);
    EXPECT_NEAR(frame.x0, 100, 1.5);
    EXPECT_NEAR(frame.x1, 300, 1.5);
    EXPECT_NEAR(frame.y1, 550, 1.5);
}

struct BadPlanCase {
    const char* json;
    const char* message;
};

class BadPlanTest : public ::testing::TestWithParam<BadPlanCase> {};

TEST_P(BadPlanTest, IsRefusedWithItsReason) {
    auto plan = sheets::planFromJson(nlohmann::ordered_json::parse(GetParam().json));
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, BadPlanTest,
    ::testing::Values(
        BadPlanCase{R"({})", "排版数据无效"},
        BadPlanCase{R"({"sources":[],"sheets":[]})", "排版数据无效: 没有页面"},
        BadPlanCase{R"({"sources":[{"type":"tiff","data":""}],"sheets":[]})", "排版数据无效: 未知的文件类型 tiff"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":"@@@"}],"sheets":[]})", "排版数据无效: base64 内容长度不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":10,"height":10,"source":0}]}]})",
                    "排版数据无效: 文件序号不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":0,"height":10,"source":0}]}]})",
                    "排版数据无效: 位置不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":0,"turn":4}]}]})",
                    "排版数据无效: 旋转方向不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":0,"page":0}]}]})",
                    "排版数据无效: 页码不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"lineDash":[0]}]})",
                    "排版数据无效: 分隔线不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"lineColor":"red"}]})",
                    "排版数据无效: 分隔线不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"marks":[{"type":"text","x":1,"y":1,"size":0,"text":"a"}]}]})",
                    "排版数据无效: 文字位置不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"marks":[{"type":"line","x1":1,"y1":1,"x2":1e9,"y2":1,"width":1}]}]})",
                    "排版数据无效: 线条不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"marks":[{"type":"blink"}]}]})",
                    "排版数据无效: 未知的标记 blink"},
        // Members of another type than their own (the JSON library throws
        // on reading them as their own).
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"quarterTurn":[]}]})",
                    "排版数据无效: 页面方向不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"orientation":1}]})",
                    "排版数据无效: 页面方向不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"marks":[{"type":"text","x":1,"y":1,"size":9,"text":"a","align":0}]}]})",
                    "排版数据无效: 文字对齐不正确"},
        // Indices past int's range are refused, never wrapped onto a valid one.
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":4294967296}]}]})",
                    "排版数据无效: 文件序号不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":-4294967296}]}]})",
                    "排版数据无效: 文件序号不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":18446744073709551615}]}]})",
                    "排版数据无效: 文件序号不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":0,"page":4294967297}]}]})",
                    "排版数据无效: 页码不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":0,"fallback":4294967296}]}]})",
                    "排版数据无效: 文件序号不正确"},
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":0,"y":0,"width":5,"height":10,"source":0.5}]}]})",
                    "排版数据无效: 文件序号不正确"},
        // Lengths beyond a PDF page's own bound.
        BadPlanCase{R"({"sources":[{"type":"pdf","data":""}],"sheets":[{"width":595,"height":842,"slots":[{"x":1e300,"y":0,"width":5,"height":10,"source":0}]}]})",
                    "排版数据无效: 位置不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":1e9,"height":842,"slots":[]}]})", "排版数据无效: 页面尺寸不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"lines":[[0,0,1e300,0]]}]})",
                    "排版数据无效: 分隔线不正确"},
        BadPlanCase{R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[],"lineWidth":-1}]})",
                    "排版数据无效: 分隔线不正确"}));

TEST(PlanLimits, CountsBeyondTheLimitsAreRefused) {
    nlohmann::ordered_json slot = {{"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}, {"source", 0}};
    nlohmann::ordered_json plan = {{"sources", {{{"type", "pdf"}, {"data", ""}}}},
                                   {"sheets", {{{"width", 595}, {"height", 842}, {"slots", nlohmann::ordered_json::array()}}}}};
    for (int i = 0; i < 65; ++i) plan["sheets"][0]["slots"].push_back(slot);
    auto refused = sheets::planFromJson(plan);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "排版数据无效: 位置过多");
    plan["sheets"][0]["slots"].erase(64);
    EXPECT_TRUE(sheets::planFromJson(plan).ok());
}

}  // namespace

namespace {

// A plan handed on to the worker process must reach it whole: every field the
// page can send, read back from the plan written for the worker.
TEST(PlanHandOn, EveryFieldSurvivesTheWrittenPlan) {
    const auto sent = nlohmann::ordered_json::parse(R"({
      "sources": [{"type": "jpeg", "name": "photo.jpg", "ref": "s1", "paper": [[1, 2], [30, 2], [30, 40], [1, 40]]},
                  {"type": "png", "name": "page.png", "ref": "s2"}],
      "sheets": [{"width": 595, "height": 842, "orientation": "landscape", "quarterTurn": true,
                  "slots": [{"x": 1, "y": 2, "width": 30, "height": 40, "source": 0, "page": 1, "turn": 3, "fallback": 1}],
                  "lines": [[0, 421, 595, 421]], "lineWidth": 0.75, "lineDash": [4, 2], "lineColor": "#8090a0",
                  "marks": [{"type": "text", "x": 5, "y": 6, "size": 9, "text": "汇总", "align": "center", "bold": true,
                             "maxWidth": 80, "color": "#102030"},
                            {"type": "line", "x1": 1, "y1": 1, "x2": 9, "y2": 1, "width": 0.5, "dash": [1, 1]},
                            {"type": "rect", "x": 2, "y": 3, "width": 4, "height": 5, "lineWidth": 0.4}]}]})");
    auto plan = sheets::planFromJson(sent);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    auto again = sheets::planFromJson(sheets::planToJson(*plan, "piped"));
    ASSERT_TRUE(again.ok()) << again.error().message();

    ASSERT_TRUE(again->sources[0].paper.has_value());
    EXPECT_DOUBLE_EQ((*again->sources[0].paper)[2].x, 30);
    EXPECT_DOUBLE_EQ((*again->sources[0].paper)[2].y, 40);
    EXPECT_FALSE(again->sources[1].paper.has_value());
    const auto& sheet = again->sheets[0];
    EXPECT_TRUE(sheet.landscape);
    EXPECT_TRUE(sheet.quarterTurn);
    EXPECT_EQ(sheet.slots[0].turn, 3);
    EXPECT_EQ(sheet.slots[0].fallback, 1);
    EXPECT_EQ(sheet.lineDash, (std::vector<double>{4, 2}));
    EXPECT_NEAR(sheet.lineColor.g, 0x90 / 255.0, 1e-9);
    ASSERT_EQ(sheet.marks.size(), 3u);
    EXPECT_EQ(sheet.marks[0].text, "汇总");
    EXPECT_EQ(sheet.marks[0].align, sheets::Mark::Align::Center);
    EXPECT_TRUE(sheet.marks[0].bold);
    EXPECT_DOUBLE_EQ(sheet.marks[0].maxWidth, 80);
    EXPECT_NEAR(sheet.marks[0].color.b, 0x30 / 255.0, 1e-9);
    EXPECT_EQ(sheet.marks[1].kind, sheets::Mark::Kind::Line);
    EXPECT_EQ(sheet.marks[1].dash, (std::vector<double>{1, 1}));
    EXPECT_EQ(sheet.marks[2].kind, sheets::Mark::Kind::Rect);
    EXPECT_DOUBLE_EQ(sheet.marks[2].height, 5);
}

}  // namespace
