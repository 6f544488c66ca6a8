#pragma once
// Invoice images as PDF image XObjects: JPEG bytes pass through unchanged
// (DCTDecode; their EXIF orientation is applied where they are placed), plain
// PNGs pass their compressed data through (png_stream.h), other PNGs are
// decoded once (libpng) and flattened onto white, so every pixel of the file
// is kept at its own resolution.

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

// Errors: "图片无法读取: …".
ov::Result<PlacedImage> imageXObject(QPDF& pdf, const PlanSource& source);

}  // namespace sheets
