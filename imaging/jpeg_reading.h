#pragma once
// What every libjpeg reader of the host shares: errors that jump back to the
// reader with libjpeg's own message, and the EXIF orientation a photo
// carries (read from the APP1 marker, which the reader must ask libjpeg to
// keep: jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff)).

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <string>

#include <jpeglib.h>

#include "clientlib/auth/error.h"

namespace imaging {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = {};
};

// libjpeg's error_exit: keeps the message in the JpegError and jumps back.
void onJpegError(j_common_ptr info);

// The orientation tag (1-8) of IFD0 in an APP1 "Exif" segment; 1 when there
// is none or it is out of range.
int exifOrientation(const jpeg_decompress_struct& info);

// Reads the header of the JPEG in `bytes` (its EXIF segment kept) and hands
// the reader to use(info), which may go on decoding and answers a status;
// the reader is destroyed after. A libjpeg error on the way ends as
// "图片无法读取: " and libjpeg's message. An error jumps out of `use`, so it
// must hold nothing that needs destroying across a libjpeg call.
template <class Use>
ov::Status readJpegWith(const std::string& bytes, Use&& use) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return ov::Error(std::string("图片无法读取: ") + err.text);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    ov::Status status = use(info);
    jpeg_destroy_decompress(&info);
    return status;
}

}  // namespace imaging
