#include "imaging/picture.h"

#include "imaging/jpeg_reading.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <opencv2/core.hpp>

namespace imaging {

namespace {

// Stored pixels turned or mirrored as the EXIF orientation says.
cv::Mat oriented(cv::Mat stored, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2: cv::flip(stored, out, 1); return out;
        case 3: cv::rotate(stored, out, cv::ROTATE_180); return out;
        case 4: cv::flip(stored, out, 0); return out;
        case 5: cv::transpose(stored, out); return out;
        case 6: cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE); return out;
        case 7: cv::transpose(stored, out); cv::rotate(out, out, cv::ROTATE_180); return out;
        case 8: cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE); return out;
        default: return stored;
    }
}

// The matrix is allocated before the decoding libjpeg may jump out of, so it
// lives outside the reader.
// minEdge > 0: decoded at the smallest of 1/8, 1/4 and 1/2 of its size (libjpeg
// scales while it decodes) whose longer edge still has minEdge pixels;
// fullWidth and fullHeight are the stored picture's whole size.
ov::Status readJpeg(const std::string& bytes, cv::Mat& stored, int& orientation, int minEdge, int& fullWidth,
                    int& fullHeight) {
    return readJpegWith(bytes, [&](jpeg_decompress_struct& info) -> ov::Status {
        orientation = exifOrientation(info);
        if (static_cast<long long>(info.image_width) * info.image_height > kMaxPixels)
            return ov::Error("图片无法读取: 像素过多");
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
            return ov::Error("图片无法读取: 不支持CMYK图片");
        fullWidth = static_cast<int>(info.image_width);
        fullHeight = static_cast<int>(info.image_height);
        const long long longer = std::max(fullWidth, fullHeight);
        if (minEdge > 0) {
            for (unsigned denom : {8u, 4u, 2u}) {
                if (longer / denom >= minEdge) {
                    info.scale_num = 1;
                    info.scale_denom = denom;
                    break;
                }
            }
        }
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        stored.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = stored.ptr<unsigned char>(static_cast<int>(info.output_scanline));
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        return std::nullopt;
    });
}

ov::Result<ReducedPicture> decodeJpeg(const std::string& bytes, int minEdge) {
    cv::Mat stored;
    int orientation = 1, fullWidth = 0, fullHeight = 0;
    if (auto err = readJpeg(bytes, stored, orientation, minEdge, fullWidth, fullHeight)) return *err;
    // Orientations 5 to 8 stand the picture on its side.
    if (orientation >= 5 && orientation <= 8) std::swap(fullWidth, fullHeight);
    return ReducedPicture{oriented(stored, orientation), fullWidth, fullHeight};
}

// libpng's simplified reader: any PNG as BGR, transparency over white.
ov::Result<cv::Mat> decodePng(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return ov::Error(std::string("图片无法读取: ") + image.message);
    if (static_cast<long long>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        return ov::Error("图片无法读取: 像素过多");
    }
    image.format = PNG_FORMAT_BGR;
    cv::Mat out(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3);
    const png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, out.data, static_cast<png_int_32>(out.step[0]), nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return ov::Error("图片无法读取: " + message);
    }
    return out;
}

}  // namespace

ov::Result<ReducedPicture> decodePictureReduced(const std::string& bytes, int minEdge) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
        return decodeJpeg(bytes, minEdge);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        auto png = decodePng(bytes);
        if (!png) return png.error();
        return ReducedPicture{*png, png->cols, png->rows};
    }
    return ov::Error("图片无法读取: 不是PNG或JPEG图片");
}

ov::Result<cv::Mat> decodePicture(const std::string& bytes) {
    auto whole = decodePictureReduced(bytes, 0);
    if (!whole) return whole.error();
    return std::move(whole->picture);
}

ov::Result<std::string> encodeJpeg(const cv::Mat& bgr, int quality) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return ov::Error("图片无法写入: 不是彩色图像");
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        return ov::Error(std::string("图片无法写入: ") + err.text);
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(bgr.cols);
    c.image_height = static_cast<JDIMENSION>(bgr.rows);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(bgr.ptr<unsigned char>(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

}  // namespace imaging
