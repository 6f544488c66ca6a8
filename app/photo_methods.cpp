// Photos and scans of invoices: the paper found and straightened, and the
// printed text read, for the page (imaging/). Each call runs on a bound
// call's own thread, never the UI thread.
#include "app/app.h"
#include "app/core_slots.h"

namespace {

// Reading text takes a core for a few seconds.
app::CoreSlots& textReadingSlots() {
    static app::CoreSlots slots;
    return slots;
}

}  // namespace

ov::Result<std::string> App::pictureBytes(const bridge::PictureArg& picture) const {
    if (picture.ref.empty()) return picture.bytes;
    return sourceFiles_.read(picture.ref);
}

ov::Result<imaging::StraightenedPhoto> App::StraightenInvoiceImage(const bridge::PictureArg& picture) {
    auto bytes = pictureBytes(picture);
    if (!bytes) return ov::Error::wrap("照片矫正失败", bytes.error());
    auto straightened = imaging::straightenPhoto(*bytes, picture.pageEdge > 0 ? picture.pageEdge : imaging::kMaxPageEdge);
    if (!straightened) return ov::Error::wrap("照片矫正失败", straightened.error());
    return straightened;
}

ov::Result<imaging::PageText> App::ReadInvoicePageText(const bridge::PictureArg& picture) {
    auto bytes = pictureBytes(picture);
    if (!bytes) return ov::Error::wrap("文字识别失败", bytes.error());
    app::CoreSlots::Held slot(textReadingSlots());
    return imaging::readPageText({std::move(*bytes), picture.paper, picture.turn, picture.findTurn});
}
