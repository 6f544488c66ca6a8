// Photos and scans of invoices: the paper found and straightened, and the
// printed text read, for the page (imaging/). Each call runs on a bound
// call's own thread, never the UI thread.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"

namespace {

// Reading text takes a core for a few seconds: at most one page per core is
// read at once, whatever the page asks for.
class TextReadingSlots {
public:
    TextReadingSlots() : free_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}
    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

TextReadingSlots& textReadingSlots() {
    static TextReadingSlots slots;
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
    textReadingSlots().acquire();
    struct Release {
        ~Release() { textReadingSlots().release(); }
    } release;
    return imaging::readPageText({std::move(*bytes), picture.paper, picture.turn, picture.findTurn});
}
