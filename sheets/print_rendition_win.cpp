// Windows: the web view prints the hand-over document itself (a PDF), so no
// rendition is drawn here and poppler is not built. A caller that asks for
// one anyway learns so, rather than getting a document that was never drawn.
#include "sheets/print_rendition.h"

namespace sheets {

namespace {

constexpr const char* kNotDrawn = "生成PDF失败: Windows 版不另行绘制打印文档（由系统直接打印合并的PDF）";

}  // namespace

ov::Status writePrintRendition(const std::string&, const std::string&, const PageStarting&) {
    return ov::Error(kNotDrawn);
}

ov::Status checkPrintable(const std::string&, const PageStarting&) { return ov::Error(kNotDrawn); }

}  // namespace sheets
