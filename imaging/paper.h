#pragma once
// A photo of an invoice lying on a desk, straightened: the sheet of paper
// found (its four corners, with OpenCV's edge and contour finding), and the
// picture warped so that the sheet fills a flat rectangle of its own
// proportions. Scans and chat copies, where the picture is the paper, are
// found flat and left as they are.

#include <array>
#include <optional>
#include <string>

#include "clientlib/auth/error.h"

namespace imaging {

struct Point {
    double x = 0, y = 0;
};

// The sheet's corners in the picture as shown (EXIF orientation applied), in
// pixels: top-left, top-right, bottom-right, bottom-left as the picture
// shows them (the invoice itself may lie turned on it).
using Corners = std::array<Point, 4>;

// The straightened page is written at most this many pixels along its longer
// edge: about 400 dpi across an invoice.
constexpr int kMaxPageEdge = 4000;
constexpr int kPageJpegQuality = 90;

struct StraightenedPhoto {
    int width = 0, height = 0;     // the picture as shown
    std::optional<Corners> paper;  // none: nothing to straighten
    std::string jpeg;              // the straightened page, when there is paper
    int pageWidth = 0, pageHeight = 0;
};

// The sheet of paper in a picture (corners in its pixels), or none when the
// picture is flat already or shows no sheet whole.
struct PaperSearch {
    std::optional<Corners> paper;
    int width = 0, height = 0;
};

// `pageEdge`: the page is written at most this many pixels along its longer
// edge (it is shown, not printed: the outputs straighten the file again), and
// the picture is decoded no larger than that needs. Errors: "图片无法读取: …".
ov::Result<StraightenedPhoto> straightenPhoto(const std::string& bytes, int pageEdge = kMaxPageEdge);

// The page straightened again from the file and the corners found before (the
// merged document places this instead of the photo). Errors: "图片无法读取: …",
// "纸张位置不正确".
ov::Result<std::string> straightenedJpeg(const std::string& bytes, const Corners& paper);

// The width / height of the flat sheet whose picture has these corners, in a
// picture of `width` x `height` taken by a camera looking at its centre.
double paperAspect(const Corners& paper, int width, int height);

}  // namespace imaging
