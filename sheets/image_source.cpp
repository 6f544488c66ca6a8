#include "sheets/image_source.h"

#include "imaging/jpeg_reading.h"
#include "sheets/png_stream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace sheets {

namespace {

using imaging::exifOrientation;

ov::Status checkedSize(long long width, long long height) {
    if (width <= 0 || height <= 0) return ov::Error("图片无法读取: 图片尺寸不正确");
    if (width * height > kMaxImagePixels)
        return ov::Error("图片无法读取: 图片过大（" + std::to_string(width) + "×" + std::to_string(height) + " 像素）");
    return std::nullopt;
}

// Only the header is read: the size and colour model for the image dictionary,
// and the EXIF orientation for its placement.
ov::Result<PlacedImage> jpegXObject(QPDF& pdf, const std::string& bytes) {
    int orientation = 1, components = 0, precision = 0;
    long long width = 0, height = 0;
    bool adobeCmyk = false;
    auto header = imaging::readJpegWith(bytes, [&](jpeg_decompress_struct& info) -> ov::Status {
        orientation = exifOrientation(info);
        width = info.image_width;
        height = info.image_height;
        components = info.num_components;
        precision = info.data_precision;
        adobeCmyk = info.saw_Adobe_marker && components == 4;
        return std::nullopt;
    });
    if (header) return *header;
    if (auto err = checkedSize(width, height)) return *err;
    // A PDF reader decodes 8-bit grey, RGB or CMYK JPEGs only.
    if (precision != 8 || (components != 1 && components != 3 && components != 4))
        return ov::Error("图片无法读取: 不支持的JPEG格式");
    const char* space = components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";

    auto dict = QPDFObjectHandle::parse(std::string("<< /Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace ") +
                                        space + " /Width " + std::to_string(width) + " /Height " +
                                        std::to_string(height) + " >>");
    // Photoshop-style CMYK JPEGs store inverted values.
    if (adobeCmyk) dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceDict(dict);
    stream.replaceStreamData(bytes, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    return PlacedImage{stream, static_cast<int>(width), static_cast<int>(height), orientation};
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngInput {
    const std::string* bytes;
    std::size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (in->at + length > in->bytes->size()) png_error(png, "unexpected end of data");
    std::copy_n(in->bytes->data() + in->at, length, out);
    in->at += length;
}

void onPngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message ? message : "";
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// A plain PNG's compressed data as it is, with PNG's row predictors declared.
PlacedImage pngStreamXObject(QPDF& pdf, PngStream&& png) {
    auto dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /BitsPerComponent " +
                                        std::to_string(png.bitsPerComponent) + " /Width " + std::to_string(png.width) +
                                        " /Height " + std::to_string(png.height) + " >>");
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse(png.colorSpace));
    auto parms = QPDFObjectHandle::parse("<< /Predictor 15 /Colors " + std::to_string(png.colors) +
                                         " /BitsPerComponent " + std::to_string(png.bitsPerComponent) +
                                         " /Columns " + std::to_string(png.width) + " >>");
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceDict(dict);
    stream.replaceStreamData(std::move(png.data), QPDFObjectHandle::newName("/FlateDecode"), parms);
    return PlacedImage{stream, png.width, png.height};
}

// Rows deflated as they are decoded: what the document keeps of a decoded
// image is its compressed data, never the unpacked pixels of a whole batch.
class RowDeflater {
public:
    RowDeflater() { ready_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~RowDeflater() { deflateEnd(&z_); }
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    bool add(const unsigned char* data, std::size_t size, bool last) {
        if (!ready_) return false;
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            if (used_ == out_.size()) out_.resize(out_.size() + std::max<std::size_t>(size / 2, 1 << 16));
            z_.next_out = reinterpret_cast<unsigned char*>(out_.data() + used_);
            z_.avail_out = static_cast<uInt>(out_.size() - used_);
            const int status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            used_ = out_.size() - z_.avail_out;
            if (status == Z_STREAM_END) return true;
            if (status != Z_OK && status != Z_BUF_ERROR) return false;
            if (z_.avail_in == 0 && z_.avail_out > 0 && !last) return true;
        }
    }
    std::string take() {
        out_.resize(used_);
        out_.shrink_to_fit();
        return std::move(out_);
    }

private:
    z_stream z_{};
    bool ready_ = false;
    std::string out_;
    std::size_t used_ = 0;
};

// Other PNGs are decoded to 8-bit grey or RGB; transparency is flattened onto
// white, as the page shows the image on a white sheet.
ov::Result<PlacedImage> pngXObject(QPDF& pdf, const std::string& bytes) {
    if (auto plain = pngStreamOf(bytes, kMaxImagePixels)) return pngStreamXObject(pdf, std::move(*plain));
    std::string errorText;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errorText, onPngError, onPngWarning);
    if (!reader.png) return ov::Error("图片无法读取: libpng");
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return ov::Error("图片无法读取: libpng");
    PngInput input{&bytes};
    // Everything with a destructor lives outside the part that libpng may
    // leave by longjmp.
    RowDeflater deflater;
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    ov::Status refused;
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    if (setjmp(png_jmpbuf(reader.png))) return ov::Error("图片无法读取: " + errorText);
    png_set_read_fn(reader.png, &input, readPngBytes);
    png_read_info(reader.png, reader.info);
    width = png_get_image_width(reader.png, reader.info);
    height = png_get_image_height(reader.png, reader.info);
    refused = checkedSize(width, height);
    if (refused) return *refused;
    const int colorType = png_get_color_type(reader.png, reader.info);
    png_set_strip_16(reader.png);
    png_set_packing(reader.png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(reader.png);
    if (colorType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(reader.png);
    if (png_get_valid(reader.png, reader.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(reader.png);
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background(reader.png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    const int passes = png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    channels = png_get_channels(reader.png, reader.info);
    if (channels != 1 && channels != 3) return ov::Error("图片无法读取: 不支持的颜色格式");
    const std::size_t rowBytes = png_get_rowbytes(reader.png, reader.info);
    bool deflated = true;
    if (passes > 1) {
        // An interlaced image's passes each fill in rows of the whole image.
        pixels.resize(rowBytes * height);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
        png_read_image(reader.png, rows.data());
        deflated = deflater.add(pixels.data(), pixels.size(), true);
        std::vector<unsigned char>().swap(pixels);
    } else {
        pixels.resize(rowBytes);
        for (png_uint_32 y = 0; y < height && deflated; ++y) {
            png_read_row(reader.png, pixels.data(), nullptr);
            deflated = deflater.add(pixels.data(), rowBytes, y + 1 == height);
        }
    }
    png_read_end(reader.png, nullptr);
    if (!deflated) return ov::Error("图片无法读取: 压缩失败");

    auto dict = QPDFObjectHandle::parse(std::string("<< /Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace ") +
                                        (channels == 1 ? "/DeviceGray" : "/DeviceRGB") + " /Width " +
                                        std::to_string(width) + " /Height " + std::to_string(height) + " >>");
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceDict(dict);
    stream.replaceStreamData(deflater.take(), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    return PlacedImage{stream, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

ImageFormat imageFormatOf(const std::string& bytes) {
    static constexpr unsigned char kPng[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    static constexpr unsigned char kJpeg[3] = {0xFF, 0xD8, 0xFF};
    if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) return ImageFormat::Png;
    if (bytes.size() >= sizeof kJpeg && std::memcmp(bytes.data(), kJpeg, sizeof kJpeg) == 0) return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

ov::Result<PlacedImage> imageXObject(QPDF& pdf, const PlanSource& source) {
    // By the bytes: a photo saved as .png is still a JPEG.
    switch (imageFormatOf(source.bytes)) {
        case ImageFormat::Jpeg: return jpegXObject(pdf, source.bytes);
        case ImageFormat::Png: return pngXObject(pdf, source.bytes);
        case ImageFormat::Unknown: break;
    }
    return ov::Error("图片无法读取: 不是PNG或JPEG图片");
}

}  // namespace sheets
