#pragma once
// A PNG's own compressed image data as the data of a PDF image stream: PNG
// and PDF share zlib with the same per-row predictors, so a plain
// (non-interlaced, opaque) PNG goes into the document without being decoded
// and deflated again, which for a noisy scan of a few megapixels costs
// hundreds of milliseconds each way.

#include <optional>
#include <string>

namespace sheets {

struct PngStream {
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8;
    int colors = 1;            // samples per pixel before any palette lookup
    std::string colorSpace;    // "/DeviceGray", "/DeviceRGB" or an /Indexed array
    std::string data;          // the IDAT chunks' zlib stream
};

// Nothing when the PNG needs decoding first: interlaced, with alpha or a
// transparent colour, 16 bits per sample, or anything that does not check
// out (chunk checksums, or image data that does not inflate to exactly its
// rows, each with a valid filter byte). Nothing either for an image of more
// than `maxPixels` pixels, whose data is then not inflated at all.
std::optional<PngStream> pngStreamOf(const std::string& bytes, long long maxPixels);

}  // namespace sheets
