#pragma once
// Invoice images as PDF image XObjects: JPEG bytes pass through unchanged
// (DCTDecode; their EXIF orientation is applied where they are placed), plain
// PNGs pass their compressed data through (png_stream.h), other PNGs are
// decoded once (libpng), flattened onto white and deflated row by row as they
// are decoded, so every pixel of the file is kept at its own resolution and
// no image is held in memory unpacked.

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "clientlib/auth/error.h"
#include "sheets/sheet_plan.h"

namespace sheets {

struct PlacedImage {
    QPDFObjectHandle xobject;
    int width = 0;   // stored pixels
    int height = 0;
    // EXIF orientation (1-8): how the stored pixels are turned or mirrored to
    // be shown, as the page's engine shows the photo. 1 for anything else.
    int orientation = 1;
    bool sideways() const { return orientation >= 5; }
    int shownWidth() const { return sideways() ? height : width; }
    int shownHeight() const { return sideways() ? width : height; }
};

// The most pixels an image may have, stored: the page itself draws no image
// with an edge beyond 7000 pixels, and poppler spends seconds on each
// placement of a larger one (a JPEG of a few hundred bytes can declare
// 23000 x 23000).
constexpr long long kMaxImagePixels = 7000LL * 7000LL;

// What the bytes are, whatever the file's name said.
enum class ImageFormat { Unknown, Png, Jpeg };
ImageFormat imageFormatOf(const std::string& bytes);

// The image of `source` (PNG or JPEG, told by its bytes). Errors: "图片无法读取: …".
ov::Result<PlacedImage> imageXObject(QPDF& pdf, const PlanSource& source);

}  // namespace sheets
