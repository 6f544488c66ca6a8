// Photos of paper straightened, and the printed text of pictures read:
// pictures are drawn here with OpenCV (an invoice-like sheet, and that
// sheet photographed on a desk through a camera model whose corners are
// known), written as JPEG, and handed to imaging/ as files are.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "imaging/page_text.h"
#include "imaging/paper.h"
#include "imaging/picture.h"

namespace {

using imaging::Corners;

// A sheet of w x h: white, a dark frame inset, lines of "print", a dark
// block in its top-left corner (where an invoice has its QR code).
cv::Mat sheet(int w, int h) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::rectangle(m, {w / 20, h / 5}, {w - w / 20, h - h / 10}, cv::Scalar(40, 60, 140), 3);
    for (int y = h / 4; y < h - h / 8; y += h / 14)
        cv::rectangle(m, {w / 12, y}, {w / 12 + (y * 7919 % (w / 2)) + w / 4, y + h / 60}, cv::Scalar(30, 30, 30), cv::FILLED);
    cv::rectangle(m, {w / 40, h / 40}, {w / 40 + w / 9, h / 40 + w / 9}, cv::Scalar(0, 0, 0), cv::FILLED);
    return m;
}

// Where a camera above a desk shows a w x h sheet lying at its centre: tilted
// `pitch` radians away, turned `turn` quarter turns clockwise; fitted into
// 80 % of a W x H picture. Corners of the upright sheet: top-left, top-right,
// bottom-right, bottom-left.
std::array<cv::Point2f, 4> photographed(int w, int h, int W, int H, double pitch, int turn) {
    const bool sideways = turn % 2 == 1;
    const double sw = sideways ? h : w, sh = sideways ? w : h;
    // A phone's lens: its focal length about 0.78 of the picture's longer
    // edge; the sheet as far away as makes it fill 80 % of the picture.
    const double f = 0.78 * std::max(W, H);
    const double distance = std::max(f * sw / (0.8 * W), f * sh / (0.8 * H));
    const double xs[4] = {-sw / 2, sw / 2, sw / 2, -sw / 2}, ys[4] = {-sh / 2, -sh / 2, sh / 2, sh / 2};
    std::array<cv::Point2d, 4> shown;
    for (int i = 0; i < 4; ++i) {
        const double y = ys[i] * std::cos(pitch), z = -ys[i] * std::sin(pitch), depth = distance + z;
        shown[i] = {W / 2.0 + f * xs[i] / depth, H / 2.0 + f * y / depth};
    }
    std::array<cv::Point2f, 4> corners;
    for (int k = 0; k < 4; ++k) corners[k] = cv::Point2f(shown[(k + turn) % 4]);
    return corners;
}

// The sheet photographed on a dull brown desk, as a JPEG.
std::string photo(const cv::Mat& page, int W, int H, const std::array<cv::Point2f, 4>& corners) {
    cv::Mat desk(H, W, CV_8UC3, cv::Scalar(80, 95, 110));
    cv::Mat noise(H, W, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(8));
    desk += noise;
    const cv::Point2f from[4] = {{0, 0}, {static_cast<float>(page.cols), 0},
                                 {static_cast<float>(page.cols), static_cast<float>(page.rows)}, {0, static_cast<float>(page.rows)}};
    cv::warpPerspective(page, desk, cv::getPerspectiveTransform(from, corners.data()), desk.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    cv::GaussianBlur(desk, desk, cv::Size(3, 3), 0);
    return *imaging::encodeJpeg(desk, 80);
}

double diagonal(int w, int h) { return std::hypot(w, h); }

struct PhotoCase {
    const char* name;
    double pitch;  // radians
    int turn;
    int width, height;  // the picture
};

class StraightenTest : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(StraightenTest, FindsTheSheetsCornersAndGivesItFlatInItsOwnProportions) {
    const auto& c = GetParam();
    const cv::Mat page = sheet(1200, 780);
    const auto truth = photographed(page.cols, page.rows, c.width, c.height, c.pitch, c.turn);
    auto result = imaging::straightenPhoto(photo(page, c.width, c.height, truth));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->width, c.width);
    EXPECT_EQ(result->height, c.height);
    ASSERT_TRUE(result->paper.has_value());
    // The found corners are as the picture shows them: its own top-left first.
    std::array<cv::Point2f, 4> shown;
    for (int k = 0; k < 4; ++k) shown[(k + c.turn) % 4] = truth[k];
    for (int i = 0; i < 4; ++i) {
        EXPECT_LT(std::hypot((*result->paper)[i].x - shown[i].x, (*result->paper)[i].y - shown[i].y),
                  0.01 * diagonal(c.width, c.height))
            << "corner " << i;
    }
    const double want = c.turn % 2 ? 780.0 / 1200 : 1200.0 / 780;
    EXPECT_NEAR(static_cast<double>(result->pageWidth) / result->pageHeight / want, 1, 0.03);
    // The JPEG is the page, and the same corners give the same page again.
    auto page2 = imaging::decodePicture(result->jpeg);
    ASSERT_TRUE(page2.ok());
    EXPECT_EQ(page2->cols, result->pageWidth);
    EXPECT_EQ(page2->rows, result->pageHeight);
    auto again = imaging::straightenedJpeg(photo(page, c.width, c.height, truth), *result->paper);
    ASSERT_TRUE(again.ok()) << again.error().message();
    // No desk left along the edges: each edge's outer pixels are paper.
    cv::Mat grey;
    cv::cvtColor(*page2, grey, cv::COLOR_BGR2GRAY);
    const int band = std::max(2, std::min(grey.cols, grey.rows) / 100);
    for (const cv::Rect edge : {cv::Rect(0, 0, grey.cols, band), cv::Rect(0, grey.rows - band, grey.cols, band),
                                cv::Rect(0, 0, band, grey.rows), cv::Rect(grey.cols - band, 0, band, grey.rows)}) {
        EXPECT_GT(cv::mean(grey(edge))[0], 170) << "edge at " << edge.x << "," << edge.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, StraightenTest,
                         ::testing::Values(PhotoCase{"portraitTiltedAway", 0.25, 1, 1500, 2000},
                                           PhotoCase{"landscapeUpsideDown", 0.18, 2, 2000, 1500},
                                           PhotoCase{"squareOn", 0.0, 0, 2000, 1500},
                                           PhotoCase{"steep", 0.45, 3, 1500, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Straighten, AShownPageIsMadeNoLargerThanAskedFromAPictureDecodedSmaller) {
    // A 12-Mpx photo whose page is asked for at most 1200 pixels: the JPEG is
    // decoded at half its size, the corners still come in its full pixels.
    const cv::Mat page = sheet(1200, 780);
    const auto truth = photographed(page.cols, page.rows, 4000, 3000, 0.2, 0);
    const std::string bytes = photo(page, 4000, 3000, truth);
    auto result = imaging::straightenPhoto(bytes, 1200);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->width, 4000);
    EXPECT_EQ(result->height, 3000);
    ASSERT_TRUE(result->paper.has_value());
    for (int i = 0; i < 4; ++i) {
        EXPECT_LT(std::hypot((*result->paper)[i].x - truth[i].x, (*result->paper)[i].y - truth[i].y), 0.01 * diagonal(4000, 3000))
            << "corner " << i;
    }
    EXPECT_EQ(std::max(result->pageWidth, result->pageHeight), 1200);
    EXPECT_NEAR(static_cast<double>(result->pageWidth) / result->pageHeight / (1200.0 / 780), 1, 0.03);
    auto shown = imaging::decodePicture(result->jpeg);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->cols, result->pageWidth);
    // The outputs straighten the whole picture by the same corners, larger.
    auto whole = imaging::straightenedPicture(bytes, *result->paper);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_GT(whole->cols, 2 * result->pageWidth);
    EXPECT_NEAR(static_cast<double>(whole->cols) / whole->rows / (1200.0 / 780), 1, 0.03);
}

TEST(Straighten, APictureThatIsThePaperIsLeftAsItIs) {
    // A scan: the sheet fills the picture; its printed frame is no paper edge.
    auto scan = imaging::straightenPhoto(*imaging::encodeJpeg(sheet(1600, 1040), 85));
    ASSERT_TRUE(scan.ok());
    EXPECT_FALSE(scan->paper.has_value());
    EXPECT_TRUE(scan->jpeg.empty());
    // White all round the sheet: nothing stands out as paper either.
    cv::Mat white(1500, 2000, CV_8UC3, cv::Scalar(250, 250, 250));
    sheet(1200, 780).copyTo(white(cv::Rect(400, 360, 1200, 780)));
    auto onWhite = imaging::straightenPhoto(*imaging::encodeJpeg(white, 85));
    ASSERT_TRUE(onWhite.ok());
    EXPECT_FALSE(onWhite->paper.has_value());
}

TEST(Straighten, RefusesWhatIsNoPictureOrTooLargeAndCornersOffThePicture) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    std::string huge = *imaging::encodeJpeg(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), 80);
    // The frame header's height and width, claimed 60000 x 60000.
    const auto sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = static_cast<char>(0xEA);
    huge[sof + 6] = static_cast<char>(0x60);
    huge[sof + 7] = static_cast<char>(0xEA);
    huge[sof + 8] = static_cast<char>(0x60);
    for (const Case& c : {Case{"not a picture", "图片无法读取: 不是PNG或JPEG图片"}, Case{huge, "图片无法读取: 像素过多"},
                          Case{std::string("\xFF\xD8\xFF\xE0", 4), nullptr}}) {
        auto result = imaging::straightenPhoto(c.bytes);
        ASSERT_FALSE(result.ok());
        if (c.error) EXPECT_EQ(result.error().message(), c.error);
    }
    const std::string jpeg = *imaging::encodeJpeg(sheet(400, 300), 80);
    const Corners outside{{{-100, -100}, {900, 0}, {900, 900}, {0, 900}}};
    auto refused = imaging::straightenedJpeg(jpeg, outside);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "纸张位置不正确");
}

// The proportions of a sheet from its picture, for a camera looking at the
// picture's centre: right whether seen square-on, tilted, or turned.
TEST(Straighten, TheSheetsProportionsComeFromItsPicture) {
    for (double aspect : {1.547, 1.414, 0.7}) {
        for (double pitch : {0.0, 0.2, 0.4}) {
            const int w = static_cast<int>(1000 * aspect), h = 1000;
            const auto q = photographed(w, h, 3000, 4000, pitch, 0);
            Corners corners;
            for (int i = 0; i < 4; ++i) corners[i] = {q[i].x, q[i].y};
            EXPECT_NEAR(imaging::paperAspect(corners, 3000, 4000) / aspect, 1, 0.01) << aspect << " at " << pitch;
        }
    }
}

// Text printed on a page: its words with their boxes; a page lying turned is
// stood up first when asked to find how it stands.
TEST(PageText, ReadsTheWordsOfAPageAndStandsATurnedOneUpright) {
    cv::Mat page(1200, 1800, CV_8UC3, cv::Scalar(255, 255, 255));
    const char* lines[] = {"INVOICE NUMBER 24112000000123456789", "DATE 2024-03-15 AMOUNT 1234.50",
                           "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS"};
    int y = 200;
    for (const char* line : lines) {
        cv::putText(page, line, {100, y}, cv::FONT_HERSHEY_DUPLEX, 1.6, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
        y += 160;
    }
    const std::string upright = *imaging::encodeJpeg(page, 90);
    cv::Mat sideways;
    cv::rotate(page, sideways, cv::ROTATE_90_CLOCKWISE);
    for (int turnedBy : {0, 1}) {
        SCOPED_TRACE("picture turned " + std::to_string(turnedBy));
        auto text = imaging::readPageText({turnedBy ? *imaging::encodeJpeg(sideways, 90) : upright, std::nullopt, 0, true});
        ASSERT_TRUE(text.ok()) << text.error().message();
        EXPECT_EQ(text->turned, turnedBy ? 3 : 0);
        EXPECT_EQ(text->width, 1800);
        bool number = false;
        for (const auto& word : text->words) {
            if (word.text != "24112000000123456789") continue;
            number = true;
            // Its box lies on the first line, right of "INVOICE NUMBER".
            EXPECT_GT(word.x, 400);
            EXPECT_NEAR(word.baseline, 200, 20);
            EXPECT_GT(word.lineHeight, 20);
        }
        EXPECT_TRUE(number);
    }
    auto bad = imaging::readPageText({"nothing", std::nullopt, 0, false});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "文字识别失败: 图片无法读取: 不是PNG或JPEG图片");
}

}  // namespace
