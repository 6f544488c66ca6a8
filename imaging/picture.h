#pragma once
// Image files decoded into OpenCV matrices as the page's engine shows them
// (a JPEG's EXIF orientation applied, transparency laid on white), and
// matrices written as JPEG. Internal to imaging/: its other files take
// pixels from here.

#include <string>

#include <opencv2/core.hpp>

#include "clientlib/auth/error.h"
#include "imaging/paper.h"

namespace imaging {

// The most pixels a picture may have to be decoded: a 40-Mpx photo is 120 MB
// of BGR; a file claiming more is refused before its pixels are read.
constexpr long long kMaxPixels = 40LL * 1000 * 1000;

// 8-bit BGR. Errors: "图片无法读取: …".
ov::Result<cv::Mat> decodePicture(const std::string& bytes);

// A picture decoded smaller where that is cheap: a JPEG at the smallest of
// 1/8, 1/4 and 1/2 of its size whose longer edge keeps at least `minEdge`
// pixels (a PNG whole), with the size of the whole picture as shown.
struct ReducedPicture {
    cv::Mat picture;
    int width = 0, height = 0;
};
ov::Result<ReducedPicture> decodePictureReduced(const std::string& bytes, int minEdge);

// Errors: "图片无法写入: …".
ov::Result<std::string> encodeJpeg(const cv::Mat& bgr, int quality);

// The picture in `bytes` straightened by the paper's corners (paper.cpp).
// Errors: "图片无法读取: …", "纸张位置不正确".
ov::Result<cv::Mat> straightenedPicture(const std::string& bytes, const Corners& paper);

}  // namespace imaging
