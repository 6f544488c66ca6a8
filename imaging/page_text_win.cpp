// The Windows build has no Tesseract: reading a photo's text is not built.
// The step says so, in the words the page shows, instead of pretending.
#include "imaging/page_text.h"

namespace imaging {

ov::Result<PageText> readPageText(const PageToRead&) {
    return ov::Error("此版本未包含文字识别功能（Windows 版未内置 Tesseract）");
}

}  // namespace imaging
