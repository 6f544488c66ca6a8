// The merged-document methods as the page calls them (JSON through the
// bound-method table): saving under the same rules as SaveGeneratedFile,
// printing a temporary document, the answer that asks for page images, and
// photos placed as their EXIF orientation shows them.
#include <cstdlib>
#include <filesystem>


#include <gmock/gmock.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "app/app.h"
#include "app/fake_context.h"
#include "app/plan_support.h"
#include "clientlib/auth/base64.h"
#include "clientlib/loopback_support.h"
#include "sheets/jpeg_writer.h"
#include "sheets/poppler_tools.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;

// A 60 x 40 grey JPEG whose stored top-left corner is dark, with an EXIF
// orientation tag unless `orientation` is 0.
std::string cornerJpeg(int orientation) {
    constexpr int kWidth = 60, kHeight = 40;
    return ovtest::jpegOf(
        kWidth, kHeight, [](int x, int y) -> unsigned char { return x < kWidth / 3 && y < kHeight / 3 ? 20 : 200; },
        orientation);
}

class MergedMethodsTest : public ovtest::OutputMethodsTest {};

TEST_F(MergedMethodsTest, SavesLikeSaveGeneratedFileAndAnswersThePath) {
    auto result = call("SaveMergedPdf", Json::array({planWith(onePagePdf()), "电子发票合并打印-2026-01-01.pdf", "pdf"}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    const auto target = saved() / "pdf" / "电子发票合并打印-2026-01-01.pdf";
    EXPECT_EQ(*result, Json(target.string()));
    const auto written = ovtest::readFileBytes(target);
    EXPECT_EQ(written.rfind("%PDF-", 0), 0u);
    ASSERT_EQ(ctx_.revealed.size(), 1u);
    EXPECT_EQ(ctx_.revealed[0], target.string());
}

TEST_F(MergedMethodsTest, RefusalsNameTheirReasonAndWriteNothing) {
    struct Case {
        const char* method;
        Json args;
        std::string expected;
    };
    const Case cases[] = {
        {"SaveMergedPdf", Json::array({planWith(onePagePdf()), "../x.pdf", "guarded"}), "保存文件失败: 文件名不合法: ../x.pdf"},
        {"SaveMergedPdf", Json::array({"not a plan", "x.pdf", "guarded"}), "参数格式不正确: 第1个参数应为排版数据"},
        {"SaveMergedPdf", Json::array({Json::parse(R"({"sources":[],"sheets":[]})"), "x.pdf", "guarded"}),
         "排版数据无效: 没有页面"},
        {"PrintMergedSheets", Json::array(), "参数格式不正确: 第1个参数应为排版数据"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto result = call(c.method, c.args);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), c.expected);
    }
    EXPECT_FALSE(fs::exists(saved() / "guarded" / "x.pdf"));
    EXPECT_TRUE(ctx_.revealed.empty());
    EXPECT_TRUE(ctx_.printedFiles.empty());
}

TEST_F(MergedMethodsTest, AnUnreadablePageIsAskedForAsAnImageByBothMethods) {
    const Json plan = planWith("%PDF-1.7 damaged beyond repair");
    for (const char* method : {"SaveMergedPdf", "PrintMergedSheets"}) {
        SCOPED_TRACE(method);
        auto result = std::string(method) == "SaveMergedPdf" ? call(method, Json::array({plan, "x.pdf", "pdf"}))
                                                            : call(method, Json::array({plan}));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(result->dump(), R"({"needPageImages":[{"source":0,"page":1}]})");
    }
    EXPECT_FALSE(fs::exists(saved() / "pdf" / "x.pdf"));
    EXPECT_TRUE(ctx_.revealed.empty());
    EXPECT_TRUE(ctx_.printedFiles.empty());
}

// A file the host read for the page goes into the plan by its id: the host
// reads it again, and asks for its bytes once it holds other bytes or is gone.
TEST_F(MergedMethodsTest, AFileReadForThePageGoesByItsIdUntilItChanges) {
    const fs::path invoice = work() / "a.pdf";
    ovtest::writeFileBytes(invoice, onePagePdf());
    auto loaded = call("LoadInvoiceFiles", Json::array({Json::array({invoice.string()})}));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    ASSERT_EQ(loaded->size(), 1u);
    const std::string id = (*loaded)[0].value("sourceId", "");
    ASSERT_FALSE(id.empty());
    auto again = call("LoadInvoiceFiles", Json::array({Json::array({invoice.string()})}));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)[0].value("sourceId", ""), id) << "the same file read again keeps its id";

    Json plan = planWith(onePagePdf());
    plan["sources"][0] = Json{{"type", "pdf"}, {"name", "a.pdf"}, {"ref", id}};
    auto saved1 = call("SaveMergedPdf", Json::array({plan, "by-id.pdf", "pdf"}));
    ASSERT_TRUE(saved1.ok()) << saved1.error().message();
    EXPECT_EQ(*saved1, Json((saved() / "pdf" / "by-id.pdf").string()));

    Json unknown = plan;
    unknown["sources"][0]["ref"] = "f999";
    ovtest::writeFileBytes(invoice, "%PDF-1.7 another invoice now");
    for (const Json& p : {plan, unknown}) {
        auto result = call("SaveMergedPdf", Json::array({p, "changed.pdf", "pdf"}));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(result->dump(), R"({"needSources":[0]})");
        auto printed = call("PrintMergedSheets", Json::array({p}));
        ASSERT_TRUE(printed.ok()) << printed.error().message();
        EXPECT_EQ(printed->dump(), R"({"needSources":[0]})");
    }
    fs::remove(invoice);
    auto gone = call("SaveMergedPdf", Json::array({plan, "changed.pdf", "pdf"}));
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(gone->dump(), R"({"needSources":[0]})");
    EXPECT_FALSE(fs::exists(saved() / "pdf" / "changed.pdf"));
    EXPECT_TRUE(ctx_.printedFiles.empty());
}

// The worker hands over a print-ready document: A4 pages with the preview
// zoom (0.5 here) already applied about the top centre, printed as they are
// by a printer that takes PDF; for one that does not, the worker draws that
// document again, and the same pages are drawn.
TEST_F(MergedMethodsTest, PrintsATemporaryPrintReadyDocumentAndRemovesIt) {
    for (const bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "drawn page by page" : "handed over");
        ctx_.printedFiles.clear();
        ctx_.drawPages = drawn;
        auto result = call("PrintMergedSheets", Json::array({planWith(onePagePdf())}));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_TRUE(result->is_null());
        ASSERT_EQ(ctx_.printedFiles.size(), 1u);
        EXPECT_EQ(ctx_.printedFiles[0].first.rfind("%PDF-", 0), 0u);
        EXPECT_EQ(ctx_.printedFiles[0].second, 1);
        EXPECT_TRUE(fs::is_empty(tmp_.path() / "tmp"));
        const fs::path printed = tmp_.path() / "printed.pdf";
        ovtest::writeFileBytes(printed, ctx_.printedFiles[0].first);
        const auto pages = ovtest::renderPages(printed.string(), 72);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NEAR(pages[0].width, 595.3, 1);
        EXPECT_NEAR(pages[0].height, 841.9, 1);
        // The divider line, half as long, centred across the top half.
        int x0 = pages[0].width, x1 = -1, y1 = -1;
        for (int y = 0; y < pages[0].height; ++y)
            for (int x = 0; x < pages[0].width; ++x)
                if (pages[0].at(x, y)[0] < 240) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        EXPECT_NEAR(x0, (595.28 - 572.2 * 0.5) / 2, 3);
        EXPECT_NEAR(x1, (595.28 + 572.2 * 0.5) / 2, 3);
        EXPECT_NEAR(y1, 421 * 0.5, 3);
    }
    ctx_.drawPages = false;

    ctx_.printAnswer = ov::Error("打印失败: 打印机脱机");
    auto failed = call("PrintMergedSheets", Json::array({planWith(onePagePdf())}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "打印失败: 打印机脱机");
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "tmp"));
}

// The settings a print went out with are kept beside the device state and
// given to the next print (either route); a cancelled print keeps nothing,
// and { direct: true } asks for the print without the dialog.
TEST_F(MergedMethodsTest, PrintSettingsAreKeptForTheNextPrint) {
    const fs::path kept = tmp_.path() / "config" / "ov_auth" / "print_settings.ini";
    ctx_.settingsAnswer = "[Print Settings]\nprinter=Office\nn-copies=2\n";
    ASSERT_TRUE(call("PrintMergedSheets", Json::array({planWith(onePagePdf())})).ok());
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(ovtest::readFileBytes(kept), ctx_.settingsAnswer);

    ctx_.settingsAnswer = "";  // cancelled: nothing printed, nothing kept
    ASSERT_TRUE(call("PrintMergedSheets", Json::array({planWith(onePagePdf()), Json{{"direct", true}}})).ok());
    ASSERT_TRUE(call("PrintPreviewWindow", Json::array({Json{{"direct", true}}})).ok());
    ASSERT_TRUE(call("PrintPreviewWindow", Json::array()).ok());
    ASSERT_EQ(ctx_.printOptions.size(), 4u);
    EXPECT_EQ(ctx_.printOptions[0].kept, "");
    EXPECT_FALSE(ctx_.printOptions[0].direct);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(ctx_.printOptions[i].kept, "[Print Settings]\nprinter=Office\nn-copies=2\n");
    EXPECT_TRUE(ctx_.printOptions[1].direct);
    EXPECT_TRUE(ctx_.printOptions[2].direct);
    EXPECT_FALSE(ctx_.printOptions[3].direct);
    EXPECT_EQ(ovtest::readFileBytes(kept), "[Print Settings]\nprinter=Office\nn-copies=2\n");
}

// A photo taken sideways stands upright in the merged PDF, as the page shows
// it: poppler's render of a whole-page slot has the photo's shape and its
// dark corner where the orientation turns it.
TEST_F(MergedMethodsTest, APhotoIsPlacedAsItsExifOrientationShowsIt) {
    struct Case {
        int orientation;
        bool portrait, darkRight, darkBottom;
    };
    for (const Case& c : {Case{0, false, false, false}, Case{6, true, true, false}, Case{3, false, true, true},
                          Case{8, true, false, true}}) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const std::string jpeg = cornerJpeg(c.orientation);
        const auto plan = Json::parse(R"({"sources":[{"type":"jpeg","name":"photo.jpg","data":")" +
                                      auth::encodeBase64(jpeg) + R"("}],
            "sheets":[{"width":595.28,"height":841.89,"orientation":"portrait","quarterTurn":false,
                       "slots":[{"x":0,"y":0,"width":595.28,"height":841.89,"source":0,"page":1}],
                       "lines":[],"lineWidth":0}]})");
        const std::string name = "photo-" + std::to_string(c.orientation) + ".pdf";
        auto result = call("SaveMergedPdf", Json::array({plan, name, "pdf"}));
        ASSERT_TRUE(result.ok()) << result.error().message();
        const std::string file = (saved() / "pdf" / name).string();
        EXPECT_NE(ovtest::readFileBytes(file).find(jpeg), std::string::npos) << "the JPEG bytes, unchanged";

        const auto pages = ovtest::renderPages(file, 18);
        ASSERT_EQ(pages.size(), 1u);
        const auto& page = pages[0];
        // Bounds of the photo (anything not white) and of its dark corner.
        int box[2][4] = {{page.width, page.height, -1, -1}, {page.width, page.height, -1, -1}};
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const int grey = page.at(x, y)[0];
                for (int k = 0; k < 2; ++k) {
                    if (grey >= (k == 0 ? 240 : 100)) continue;
                    box[k][0] = std::min(box[k][0], x);
                    box[k][1] = std::min(box[k][1], y);
                    box[k][2] = std::max(box[k][2], x);
                    box[k][3] = std::max(box[k][3], y);
                }
            }
        const auto& photo = box[0];
        const auto& dark = box[1];
        ASSERT_GE(dark[2], 0) << "the dark corner is drawn";
        EXPECT_EQ(photo[2] - photo[0] < photo[3] - photo[1], c.portrait);
        EXPECT_EQ(dark[0] + dark[2] > photo[0] + photo[2], c.darkRight);
        EXPECT_EQ(dark[1] + dark[3] > photo[1] + photo[3], c.darkBottom);
    }
}

TEST(MergedMethodsWithoutContext, PrintingNeedsTheContext) {
    App app;
    auto printed = app.PrintMergedSheets(sheets::SheetPlan{});
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().message(), "应用上下文未初始化");
}

}  // namespace
