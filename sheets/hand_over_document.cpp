// The merged document as the printer is handed it (qpdf only, portable).
#include "sheets/print_rendition.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"

namespace sheets {

namespace {

constexpr const char* kStep = "生成PDF失败";

}  // namespace

namespace {

std::string number(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << std::fixed << v;
    return out.str();
}

// Writes `bytes` to `path` through a file beside it, renamed when complete.
ov::Status writeWhole(const std::string& bytes, const std::string& path) {
    if (auto err = auth::writeFileAtomically(path, bytes)) return ov::Error::wrap(kStep, *err);
    return std::nullopt;
}

}  // namespace

ov::Status writeHandOverDocument(const std::string& merged, const std::string& path) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("merged", merged.data(), merged.size());
        bool changed = false;
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            const auto box = page.getMediaBox().getArrayAsRectangle();
            const double w = box.urx - box.llx, h = box.ury - box.lly;
            const bool landscape = w > h;
            const double paperWidth = landscape ? kPaperHeight : kPaperWidth;
            const double paperHeight = landscape ? kPaperWidth : kPaperHeight;
            // A sheet that is A4 already is what the paper takes.
            if (std::abs(w - paperWidth) < 0.5 && std::abs(h - paperHeight) < 0.5 && box.llx == 0 &&
                box.lly == 0)
                continue;
            changed = true;
            const double scale = w > 0 && h > 0 ? std::min(paperWidth / w, paperHeight / h) : 1;
            // Centred across, the sheet's top on the paper's top (PDF's y runs up).
            const double tx = (paperWidth - w * scale) / 2 - scale * box.llx;
            const double ty = paperHeight - scale * box.ury;
            // The sheet's own content streams, between a transform and its end.
            const std::string before = "q 0 0 " + number(paperWidth) + " " + number(paperHeight) + " re W n " +
                                       number(scale) + " 0 0 " + number(scale) + " " + number(tx) + " " +
                                       number(ty) + " cm\n";
            page.addPageContents(pdf.newStream(before), true);
            page.addPageContents(pdf.newStream("\nQ\n"), false);
            QPDFObjectHandle dict = page.getObjectHandle();
            dict.replaceKey("/MediaBox",
                            QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, paperWidth, paperHeight)));
            dict.removeKey("/CropBox");
        }
        if (!changed) return writeWhole(merged, path);
        const std::string partial = path + ".part";
        try {
            QPDFWriter writer(pdf, partial.c_str());
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setCompressStreams(true);
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.write();
        } catch (const std::exception&) {
            std::error_code ignored;
            std::filesystem::remove(auth::pathOf(partial), ignored);
            throw;
        }
        if (auto err = auth::moveReplacing(partial, path)) {
            std::error_code ignored;
            std::filesystem::remove(auth::pathOf(partial), ignored);
            return ov::Error::wrap(kStep, *err);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return ov::Error::wrap(kStep, e.what());
    }
}

}  // namespace sheets
