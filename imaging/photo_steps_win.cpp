// The Windows build has no OpenCV and no Tesseract: finding and
// straightening the paper on a photo and reading its text are not built.
// Each step says so, in the words the page shows, instead of pretending.
#include "imaging/page_text.h"
#include "imaging/paper.h"

namespace imaging {

namespace {

constexpr const char* kNoStraightening = "此版本未包含照片矫正功能（Windows 版未内置 OpenCV）";
constexpr const char* kNoTextReading = "此版本未包含文字识别功能（Windows 版未内置 Tesseract）";

}  // namespace

ov::Result<StraightenedPhoto> straightenPhoto(const std::string&, int) { return ov::Error(kNoStraightening); }

ov::Result<std::string> straightenedJpeg(const std::string&, const Corners&) { return ov::Error(kNoStraightening); }

ov::Result<PageText> readPageText(const PageToRead&) { return ov::Error(kNoTextReading); }

}  // namespace imaging
