#include "imaging/jpeg_reading.h"

#include <cstring>

#include <libexif/exif-data.h>

namespace imaging {

void onJpegError(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->text);
    std::longjmp(err->jump, 1);
}

int exifOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        ExifData* exif = exif_data_new_from_data(m->data, m->data_length);
        if (!exif) return 1;
        int value = 1;
        if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
            entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data) {
            value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        }
        exif_data_unref(exif);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

}  // namespace imaging
