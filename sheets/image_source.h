#pragma once
// Invoice images as PDF image XObjects: JPEG bytes pass through unchanged
// (DCTDecode), PNGs are decoded once (libpng) and flattened onto white, so
// every pixel of the file is kept at its own resolution.

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "clientlib/auth/error.h"
#include "sheets/sheet_plan.h"

namespace sheets {

struct PlacedImage {
    QPDFObjectHandle xobject;
    int width = 0;
    int height = 0;
};

// Errors: "图片无法读取: …".
ov::Result<PlacedImage> imageXObject(QPDF& pdf, const PlanSource& source);

}  // namespace sheets
