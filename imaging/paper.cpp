#include "imaging/paper.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "imaging/picture.h"

namespace imaging {

namespace {

// The paper is searched on a copy this many pixels along its longer edge:
// enough to place its edges within a few pixels of the full picture, and a
// few milliseconds of edge finding.
constexpr int kSearchEdge = 1000;
// A sheet smaller than this share of the picture is not the invoice.
constexpr double kMinPaperShare = 0.2;
// A sheet covering more than this share of the picture leaves nothing to
// crop: the picture is the paper (a scan, a chat copy).
constexpr double kFlatShare = 0.9;
// Paper lighter than what surrounds it by at least this many grey levels.
constexpr double kMinContrast = 18;
// The straightened page loses this share of its width and height at each
// edge, so no strip of the desk is left where a corner was placed a pixel
// outside the paper (invoices have white margins).
constexpr double kInset = 0.008;

using Quad = std::array<cv::Point2f, 4>;

// Corners in the order top-left, top-right, bottom-right, bottom-left.
Quad ordered(const std::vector<cv::Point>& points) {
    Quad q;
    auto sum = [](const cv::Point& p) { return p.x + p.y; };
    auto diff = [](const cv::Point& p) { return p.y - p.x; };
    auto byCmp = [&](auto key, bool largest) {
        return *std::max_element(points.begin(), points.end(), [&](const cv::Point& a, const cv::Point& b) {
            return largest ? key(a) < key(b) : key(a) > key(b);
        });
    };
    q[0] = byCmp(sum, false);
    q[2] = byCmp(sum, true);
    q[1] = byCmp(diff, false);
    q[3] = byCmp(diff, true);
    return q;
}

double quadArea(const Quad& q) {
    std::vector<cv::Point2f> v(q.begin(), q.end());
    return std::abs(cv::contourArea(v));
}

// Whether the sheet is lighter than the desk around it: grey levels sampled
// just inside and just outside each edge. Printed frames on a scan (white
// inside and out) and pictures whose sheet runs off the edge fail this.
bool standsOutAsPaper(const cv::Mat& grey, const Quad& q) {
    cv::Point2f centre(0, 0);
    for (const auto& p : q) centre += p * 0.25f;
    const float offset = 0.015f * static_cast<float>(std::min(grey.cols, grey.rows));
    double inside = 0, outside = 0;
    int count = 0, samples = 0;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f a = q[i], b = q[(i + 1) % 4];
        for (double t = 0.1; t <= 0.9; t += 0.05) {
            ++samples;
            const cv::Point2f p = a + (b - a) * static_cast<float>(t);
            cv::Point2f d = centre - p;
            const float length = std::hypot(d.x, d.y);
            if (length < 1) continue;
            d *= offset / length;
            const cv::Point in(cvRound(p.x + d.x), cvRound(p.y + d.y)), out(cvRound(p.x - d.x), cvRound(p.y - d.y));
            const cv::Rect bounds(0, 0, grey.cols, grey.rows);
            if (!bounds.contains(in) || !bounds.contains(out)) continue;
            inside += grey.at<unsigned char>(in);
            outside += grey.at<unsigned char>(out);
            ++count;
        }
    }
    // Most of the sheet's edge must lie within the picture.
    if (count < samples * 0.7) return false;
    return (inside - outside) / count >= kMinContrast;
}

// The largest convex four-cornered outline among `contours` that is paper.
std::optional<Quad> paperAmong(const std::vector<std::vector<cv::Point>>& contours, const cv::Mat& grey, bool& flat) {
    const double pictureArea = static_cast<double>(grey.cols) * grey.rows;
    std::vector<std::pair<double, std::size_t>> bySize;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        std::vector<cv::Point> hull;
        cv::convexHull(contours[i], hull);
        const double area = cv::contourArea(hull);
        if (area >= kMinPaperShare * pictureArea) bySize.emplace_back(area, i);
    }
    std::sort(bySize.rbegin(), bySize.rend());
    for (const auto& [area, index] : bySize) {
        std::vector<cv::Point> hull, corners;
        cv::convexHull(contours[index], hull);
        for (double epsilon : {0.02, 0.035, 0.05}) {
            cv::approxPolyDP(hull, corners, epsilon * cv::arcLength(hull, true), true);
            if (corners.size() <= 4) break;
        }
        if (corners.size() != 4 || !cv::isContourConvex(corners)) continue;
        const Quad q = ordered(corners);
        if (quadArea(q) > kFlatShare * pictureArea) {
            flat = true;
            return std::nullopt;
        }
        if (standsOutAsPaper(grey, q)) return q;
    }
    return std::nullopt;
}

// The sheet in a grey picture of at most kSearchEdge pixels, or none.
std::optional<Quad> findSheet(const cv::Mat& grey) {
    cv::Mat smooth;
    cv::GaussianBlur(grey, smooth, cv::Size(5, 5), 0);
    bool flat = false;
    // The sheet's outline from its edges: text and rules inside it join the
    // paper's own edges into one shape, whose outer outline is the sheet.
    cv::Mat edges;
    cv::Canny(smooth, edges, 40, 120);
    cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 2);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (auto q = paperAmong(contours, grey, flat)) return q;
    if (flat) return std::nullopt;
    // Soft edges (blur, dim light): the sheet as the light part of the picture.
    cv::Mat light;
    cv::threshold(smooth, light, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(light, light, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    contours.clear();
    cv::findContours(light, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return paperAmong(contours, grey, flat);
}

Corners cornersOf(const Quad& q, double scale) {
    Corners c;
    for (int i = 0; i < 4; ++i) c[i] = {q[i].x * scale, q[i].y * scale};
    return c;
}

double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The sheet's corners in the full picture, or none.
std::optional<Corners> searchPaper(const cv::Mat& bgr) {
    const double scale = std::min(1.0, static_cast<double>(kSearchEdge) / std::max(bgr.cols, bgr.rows));
    cv::Mat small;
    if (scale < 1)
        cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = bgr;
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    auto q = findSheet(grey);
    if (!q) return std::nullopt;
    // The search copy's pixel centres to the full picture's.
    Quad full;
    for (int i = 0; i < 4; ++i) full[i] = ((*q)[i] + cv::Point2f(0.5f, 0.5f)) * static_cast<float>(1 / scale) - cv::Point2f(0.5f, 0.5f);
    return cornersOf(full, 1);
}

// The sheet of the picture warped flat: its proportions from the corners,
// its size from the longer of each pair of edges, at most maxEdge.
cv::Mat warpFlat(const cv::Mat& bgr, const Corners& paper, int maxEdge = kMaxPageEdge) {
    const double aspect = paperAspect(paper, bgr.cols, bgr.rows);
    double width = std::max(distance(paper[0], paper[1]), distance(paper[3], paper[2]));
    double height = width / aspect;
    const double fit = std::min(1.0, maxEdge / std::max(width, height));
    width *= fit;
    height *= fit;
    const int w = std::max(1, static_cast<int>(std::lround(width))), h = std::max(1, static_cast<int>(std::lround(height)));
    const float mx = static_cast<float>(w * kInset), my = static_cast<float>(h * kInset);
    const cv::Point2f from[4] = {{static_cast<float>(paper[0].x), static_cast<float>(paper[0].y)},
                                 {static_cast<float>(paper[1].x), static_cast<float>(paper[1].y)},
                                 {static_cast<float>(paper[2].x), static_cast<float>(paper[2].y)},
                                 {static_cast<float>(paper[3].x), static_cast<float>(paper[3].y)}};
    const cv::Point2f to[4] = {{-mx, -my}, {w + mx, -my}, {w + mx, h + my}, {-mx, h + my}};
    cv::Mat out;
    cv::warpPerspective(bgr, out, cv::getPerspectiveTransform(from, to), cv::Size(w, h), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    return out;
}

bool plausible(const Corners& paper, int width, int height) {
    std::vector<cv::Point2f> v;
    for (const auto& p : paper) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < -0.05 * width || p.x > 1.05 * width ||
            p.y < -0.05 * height || p.y > 1.05 * height)
            return false;
        v.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    return cv::isContourConvex(v) && std::abs(cv::contourArea(v)) >= kMinPaperShare * width * height * 0.5;
}

}  // namespace

double paperAspect(const Corners& paper, int width, int height) {
    // Zhang and He, "Whiteboard scanning and image enhancement" (2007): with
    // the camera's principal point at the picture's centre and square pixels,
    // the corners' projection gives the camera's focal length and with it the
    // rectangle's true proportions. m1..m4: top-left, top-right, bottom-left,
    // bottom-right, relative to the centre.
    const double u0 = width / 2.0, v0 = height / 2.0;
    const cv::Vec3d m1(paper[0].x - u0, paper[0].y - v0, 1), m2(paper[1].x - u0, paper[1].y - v0, 1),
        m3(paper[3].x - u0, paper[3].y - v0, 1), m4(paper[2].x - u0, paper[2].y - v0, 1);
    const double k2 = m1.cross(m4).dot(m3) / m2.cross(m4).dot(m3);
    const double k3 = m1.cross(m4).dot(m2) / m3.cross(m4).dot(m2);
    const cv::Vec3d n2 = k2 * m2 - m1, n3 = k3 * m3 - m1;
    const double top = std::max(distance(paper[0], paper[1]), distance(paper[3], paper[2]));
    const double side = std::max(distance(paper[0], paper[3]), distance(paper[1], paper[2]));
    const double plain = side > 0 ? top / side : 1;
    if (!std::isfinite(k2) || !std::isfinite(k3)) return plain;
    // The focal length only shows where both pairs of edges converge; a
    // phone tilted one way only (the usual keystone) leaves one pair
    // parallel. A phone camera's focal length, about 0.78 of the picture's
    // longer edge (a 26 mm lens in 35 mm terms), stands in then, and wherever
    // the corners suggest one far from it (they are a few pixels off).
    const double assumed = 0.78 * std::max(width, height);
    double f2 = assumed * assumed;
    const double found = -(n2[0] * n3[0] + n2[1] * n3[1]) / (n2[2] * n3[2]);
    if (std::isfinite(found) && found > 0.25 * f2 && found < 4 * f2) f2 = found;
    const double aspect = std::sqrt((n2[0] * n2[0] / f2 + n2[1] * n2[1] / f2 + n2[2] * n2[2]) /
                                    (n3[0] * n3[0] / f2 + n3[1] * n3[1] / f2 + n3[2] * n3[2]));
    // A camera model that does not fit (a cropped or stitched picture) gives
    // nonsense; the plain edge ratio is then the better guess.
    if (!std::isfinite(aspect) || aspect <= 0 || std::abs(std::log(aspect / plain)) > 0.5) return plain;
    return aspect;
}

ov::Result<StraightenedPhoto> straightenPhoto(const std::string& bytes, int pageEdge) {
    pageEdge = std::clamp(pageEdge, 1, kMaxPageEdge);
    auto reduced = decodePictureReduced(bytes, std::max(kSearchEdge, pageEdge));
    if (!reduced) return reduced.error();
    const cv::Mat& picture = reduced->picture;
    StraightenedPhoto out;
    out.width = reduced->width;
    out.height = reduced->height;
    const auto found = searchPaper(picture);
    if (!found) return out;
    // The corners in pixels of the whole picture, as the outputs take them.
    const double sx = static_cast<double>(out.width) / picture.cols, sy = static_cast<double>(out.height) / picture.rows;
    Corners whole;
    for (int i = 0; i < 4; ++i) whole[i] = {((*found)[i].x + 0.5) * sx - 0.5, ((*found)[i].y + 0.5) * sy - 0.5};
    out.paper = whole;
    cv::Mat page = warpFlat(picture, *found, pageEdge);
    out.pageWidth = page.cols;
    out.pageHeight = page.rows;
    auto jpeg = encodeJpeg(page, kPageJpegQuality);
    if (!jpeg) return jpeg.error();
    out.jpeg = std::move(*jpeg);
    return out;
}

ov::Result<cv::Mat> straightenedPicture(const std::string& bytes, const Corners& paper) {
    auto picture = decodePicture(bytes);
    if (!picture) return picture.error();
    if (!plausible(paper, picture->cols, picture->rows)) return ov::Error("纸张位置不正确");
    return warpFlat(*picture, paper);
}

ov::Result<std::string> straightenedJpeg(const std::string& bytes, const Corners& paper) {
    auto page = straightenedPicture(bytes, paper);
    if (!page) return page.error();
    return encodeJpeg(*page, kPageJpegQuality);
}

}  // namespace imaging
