#pragma once
// What every libjpeg reader of the host shares: errors that jump back to the
// reader with libjpeg's own message, and the EXIF orientation a photo
// carries (read from the APP1 marker, which the reader must ask libjpeg to
// keep: jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff)).

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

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

}  // namespace imaging
