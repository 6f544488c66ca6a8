#include "sheets/merged_document.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include "clientlib/auth/causes.h"
#include "clientlib/auth/local_files.h"
#include "sheets/image_source.h"
#include "sheets/sheet_marks.h"
#include "clientlib/auth/fs_path.h"


namespace {

// What qpdf threw, as the user reads it: the system's cause of a failed
// write (a full disk, no permission) or a damaged PDF, qpdf's own words as
// the detail.
std::string qpdfCause(const std::exception& e) {
    if (const auto* system = dynamic_cast<const QPDFSystemError*>(&e))
        return auth::withDetail(auth::systemCauseText(system->getErrno()), e.what());
    if (dynamic_cast<const QPDFExc*>(&e)) return auth::withDetail("PDF 文件已损坏", e.what());
    return auth::withDetail("PDF 处理出错", e.what());
}

}  // namespace

namespace sheets {

namespace {

// Annotations that print: the Print flag set, neither Hidden nor Invisible.
constexpr int kPrintRequired = an_print;
constexpr int kPrintForbidden = an_invisible | an_hidden;

// A source PDF opened once, its printable annotations flattened into its pages.
struct OpenedPdf {
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFPageObjectHelper> pages;
};

std::string sourceLabel(const PlanSource& source, int index) {
    return source.name.empty() ? "文件" + std::to_string(index + 1) : source.name;
}

bool printsVisibly(QPDFAnnotationObjectHelper& annotation) {
    const int flags = annotation.getFlags();
    if ((flags & kPrintRequired) != kPrintRequired || (flags & kPrintForbidden) != 0) return false;
    return annotation.getAppearanceStream("/N").isStream();
}

std::unique_ptr<OpenedPdf> openPdf(const PlanSource& source, int index, const ErrorLog& logError) {
    auto opened = std::make_unique<OpenedPdf>();
    opened->pdf = std::make_unique<QPDF>();
    opened->pdf->setSuppressWarnings(true);
    try {
        opened->pdf->processMemoryFile(sourceLabel(source, index).c_str(), source.bytes.data(), source.bytes.size());
        opened->pages = QPDFPageDocumentHelper(*opened->pdf).getAllPages();
    } catch (const std::exception& e) {
        return nullptr;
    }
    // The sellers' seals are signature widgets: flattened like any other
    // printable annotation with an appearance. Text fields that only ask the
    // viewer for appearances get theirs generated first.
    try {
        QPDFAcroFormDocumentHelper forms(*opened->pdf);
        forms.generateAppearancesIfNeeded();
        QPDFPageDocumentHelper(*opened->pdf).flattenAnnotations(kPrintRequired, kPrintForbidden);
    } catch (const std::exception& e) {
        logError("合并PDF: " + sourceLabel(source, index) + " 的批注无法合并到页面，已不带批注放入: " + e.what());
        return opened;
    }
    for (std::size_t p = 0; p < opened->pages.size(); ++p) {
        try {
            for (auto& annotation : opened->pages[p].getAnnotations()) {
                if (printsVisibly(annotation)) {
                    logError("合并PDF: " + sourceLabel(source, index) + " 第" + std::to_string(p + 1) +
                             "页的批注无法合并到页面，已不带批注放入");
                    break;
                }
            }
        } catch (const std::exception& e) {
            logError("合并PDF: " + sourceLabel(source, index) + " 第" + std::to_string(p + 1) +
                     "页的批注无法读取，已不带批注放入: " + e.what());
        }
    }
    return opened;
}

// A 2-D affine map [a b c d e f] (PDF's order).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Where content of extent (llx, lly, w, h) goes so that it fills `box` as the
// page's sheets show it: fitted and centred, and with `quarterTurn` a portrait
// content turned clockwise (its top edge at the right). `sheetHeight` turns
// the page's top-left coordinates into PDF's bottom-left ones.
Affine placement(const Box& box, double sheetHeight, bool quarterTurn, double llx, double lly, double w, double h) {
    const bool turn = quarterTurn && w < h;
    const double across = turn ? h : w;  // extent along the box's width
    const double down = turn ? w : h;
    const double s = std::min(box.width / across, box.height / down);
    const double areaWidth = across * s, areaHeight = down * s;
    const double x = box.x + (box.width - areaWidth) / 2;
    const double top = box.y + (box.height - areaHeight) / 2;
    const double y = sheetHeight - (top + areaHeight);
    if (!turn) return {s, 0, 0, s, x - s * llx, y - s * lly};
    // (u, v) = content point relative to its lower-left corner; clockwise:
    // x' = x + s*v, y' = y + s*(w - u).
    return {0, -s, s, 0, x - s * lly, y + s * w + s * llx};
}

// `first`, then `then`.
Affine compose(const Affine& first, const Affine& then) {
    return {then.a * first.a + then.c * first.b, then.b * first.a + then.d * first.b,
            then.a * first.c + then.c * first.d, then.b * first.c + then.d * first.d,
            then.a * first.e + then.c * first.f + then.e, then.b * first.e + then.d * first.f + then.f};
}

// Content of extent (llx, lly, w, h) turned `turn` clockwise quarter turns,
// its lower-left corner at the origin; `w` and `h` become the turned extent.
Affine turned(int turn, double llx, double lly, double& w, double& h) {
    const Affine origin{1, 0, 0, 1, -llx, -lly};
    switch (turn) {
        case 1: std::swap(w, h); return compose(origin, {0, -1, 1, 0, 0, h});
        case 2: return compose(origin, {-1, 0, 0, -1, w, h});
        case 3: std::swap(w, h); return compose(origin, {0, 1, -1, 0, w, 0});
        default: return origin;
    }
}

// An image XObject fills the unit square, its first stored row at the top.
// This maps that square onto the image as shown (0, 0, shown width, shown
// height, y upwards): its stored pixels turned or mirrored as its EXIF
// orientation says, as the page's engine shows the photo.
Affine shownImage(const PlacedImage& image) {
    const double w = image.width, h = image.height;
    // Unit square -> stored pixels (px right, py down from the top-left).
    const Affine stored{w, 0, 0, -h, 0, h};
    // Stored pixels -> shown pixels (top-left origin), per orientation.
    static const Affine kTurns[8] = {
        {1, 0, 0, 1, 0, 0},   {-1, 0, 0, 1, 1, 0},  {-1, 0, 0, -1, 1, 1}, {1, 0, 0, -1, 0, 1},
        {0, 1, 1, 0, 0, 0},   {0, 1, -1, 0, 1, 0},  {0, -1, -1, 0, 1, 1}, {0, -1, 1, 0, 0, 1},
    };
    Affine turn = kTurns[image.orientation >= 1 && image.orientation <= 8 ? image.orientation - 1 : 0];
    // The table's translations are in units of the stored extent along each
    // shown axis: mirrored or turned, an axis starts at the far edge.
    const double acrossExtent = image.sideways() ? h : w, downExtent = image.sideways() ? w : h;
    turn.e *= acrossExtent;
    turn.f *= downExtent;
    // Shown pixels (top-left origin) -> PDF's y upwards.
    const Affine upright{1, 0, 0, -1, 0, static_cast<double>(image.shownHeight())};
    return compose(compose(stored, turn), upright);
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    // Trim trailing zeros: smaller streams, same value.
    std::string text(buf);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

std::string cm(const Affine& m) {
    return num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.e) + " " + num(m.f) + " cm";
}

// The box a form XObject covers once its own /Matrix (the page's rotation
// and user unit) is applied.
QPDFObjectHandle::Rectangle displayedExtent(QPDFObjectHandle form) {
    auto numbers = [](QPDFObjectHandle array) {
        std::vector<double> v;
        if (array.isArray())
            for (int i = 0; i < array.getArrayNItems(); ++i) {
                auto item = array.getArrayItem(i);
                v.push_back(item.isNumber() ? item.getNumericValue() : 0);
            }
        return v;
    };
    const auto b = numbers(form.getDict().getKey("/BBox"));
    if (b.size() != 4) return {0, 0, 0, 0};
    QPDFObjectHandle::Rectangle box(std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3]));
    auto mv = numbers(form.getDict().getKey("/Matrix"));
    if (mv.size() != 6) return box;
    const QPDFObjectHandle::Matrix m(mv[0], mv[1], mv[2], mv[3], mv[4], mv[5]);
    QPDFObjectHandle::Rectangle r(1e300, 1e300, -1e300, -1e300);
    for (double x : {box.llx, box.urx})
        for (double y : {box.lly, box.ury}) {
            const double tx = m.a * x + m.c * y + m.e, ty = m.b * x + m.d * y + m.f;
            r.llx = std::min(r.llx, tx);
            r.lly = std::min(r.lly, ty);
            r.urx = std::max(r.urx, tx);
            r.ury = std::max(r.ury, ty);
        }
    return r;
}

struct PlacedForm {
    QPDFObjectHandle xobject;  // in the output document
    QPDFObjectHandle::Rectangle extent;
};

class Builder {
public:
    Builder(const SheetPlan& plan, const ErrorLog& logError, const Progress& progress)
        : plan_(plan), logError_(logError), progress_(progress) {
        out_.emptyPDF();
    }

    // The PDF pages and images that cannot be placed and have no image to
    // stand in.
    std::vector<MissingPage> missingPages() {
        std::vector<MissingPage> missing;
        for (const auto& sheet : plan_.sheets) {
            for (const auto& slot : sheet.slots) {
                if (slot.fallback >= 0) continue;
                const bool readable = plan_.sources[slot.source].kind == PlanSource::Kind::Pdf
                                          ? pdfPage(slot.source, slot.page).has_value()
                                          : imageFor(slot.source).ok();
                if (!readable) {
                    bool known = false;
                    for (const auto& m : missing) known |= (m.source == slot.source && m.page == slot.page);
                    if (!known) missing.push_back({slot.source, slot.page});
                }
            }
        }
        return missing;
    }

    ov::Status build() {
        if (auto err = drawMarks()) return err;
        QPDFPageDocumentHelper pages(out_);
        for (const auto& sheet : plan_.sheets) {
            auto page = buildSheet(sheet);
            if (!page) return page.error();
            pages.addPage(QPDFPageObjectHelper(*page), false);
            if (progress_.step) progress_.step();
        }
        return std::nullopt;
    }

    // Writing copies every source's streams: it moves on as it goes.
    void watch(QPDFWriter& writer) {
        if (!progress_.step) return;
        writer.registerProgressReporter(
            std::make_shared<QPDFWriter::FunctionProgressReporter>([this](int) { progress_.step(); }));
    }

    QPDF& output() { return out_; }

private:
    // The marks of every sheet that has some, drawn once into a document of
    // their own (one embedded font subset for all of them); each sheet then
    // places its page of it like an invoice page.
    ov::Status drawMarks() {
        std::vector<const Sheet*> marked;
        for (const auto& sheet : plan_.sheets)
            if (!sheet.marks.empty()) marked.push_back(&sheet);
        if (marked.empty()) return std::nullopt;
        auto bytes = marksDocument(marked);
        if (!bytes) return ov::Error::wrap("生成PDF失败", bytes.error());
        marksBytes_ = std::move(*bytes);
        marksPdf_ = std::make_unique<QPDF>();
        marksPdf_->setSuppressWarnings(true);
        marksPdf_->processMemoryFile("marks", marksBytes_.data(), marksBytes_.size());
        auto pages = QPDFPageDocumentHelper(*marksPdf_).getAllPages();
        if (pages.size() != marked.size()) return ov::Error("生成PDF失败: 汇总页数不符");
        for (std::size_t i = 0; i < marked.size(); ++i)
            marksForms_[marked[i]] = out_.copyForeignObject(pages[i].getFormXObjectForPage(true));
        return std::nullopt;
    }

    ov::Result<QPDFObjectHandle> buildSheet(const Sheet& sheet) {
        auto xobjects = QPDFObjectHandle::newDictionary();
        std::string content;
        int n = 0;
        for (const auto& slot : sheet.slots) {
            const std::string name = "/S" + std::to_string(++n);
            const PlanSource& source = plan_.sources[slot.source];
            if (source.kind == PlanSource::Kind::Pdf) {
                if (auto form = pdfPage(slot.source, slot.page)) {
                    const auto& r = form->extent;
                    double w = r.urx - r.llx, h = r.ury - r.lly;
                    const Affine upright = turned(slot.turn, r.llx, r.lly, w, h);
                    Affine m = compose(upright, placement(slot.box, sheet.height, sheet.quarterTurn, 0, 0, w, h));
                    xobjects.replaceKey(name, form->xobject);
                    content += "q " + cm(m) + " " + name + " Do Q\n";
                    continue;
                }
                if (slot.fallback < 0) return ov::Error("生成PDF失败: 无法读取 " + sourceLabel(source, slot.source));
            }
            const int imageIndex = source.kind == PlanSource::Kind::Pdf ? slot.fallback : slot.source;
            auto image = imageFor(imageIndex);
            bool standIn = imageIndex != slot.source;
            // An image file this side cannot read gives way to the page's
            // own drawing of it, as an unreadable PDF page does.
            if (!image && source.kind != PlanSource::Kind::Pdf && slot.fallback >= 0) {
                image = imageFor(slot.fallback);
                standIn = true;
            }
            if (!image) return ov::Error::wrap("生成PDF失败", image.error());
            // A stand-in is drawn upright already.
            const int turn = standIn ? 0 : slot.turn;
            double w = image->shownWidth(), h = image->shownHeight();
            const Affine upright = turned(turn, 0, 0, w, h);
            Affine m = placement(slot.box, sheet.height, sheet.quarterTurn, 0, 0, w, h);
            const Affine unit = compose(compose(shownImage(*image), upright), m);
            xobjects.replaceKey(name, image->xobject);
            content += "q " + cm(unit) + " " + name + " Do Q\n";
        }
        if (auto it = marksForms_.find(&sheet); it != marksForms_.end()) {
            // Drawn on a page of the sheet's own size: it covers the sheet as it is.
            xobjects.replaceKey("/M1", it->second);
            content += "q /M1 Do Q\n";
        }
        if (!sheet.lines.empty() && sheet.lineWidth > 0) {
            // The page's divider colour (#d0d5dd) or the cut lines' own, plain
            // line ends; cut lines dashed from each line's first end.
            const Rgb& c = sheet.lineColor;
            content += "q " + num(c.r) + " " + num(c.g) + " " + num(c.b) + " RG " + num(sheet.lineWidth) + " w 0 J";
            if (!sheet.lineDash.empty()) {
                content += " [";
                for (std::size_t i = 0; i < sheet.lineDash.size(); ++i) content += (i ? " " : "") + num(sheet.lineDash[i]);
                content += "] 0 d";
            }
            content += "\n";
            for (const auto& l : sheet.lines) {
                content += num(l.x1) + " " + num(sheet.height - l.y1) + " m " + num(l.x2) + " " +
                           num(sheet.height - l.y2) + " l\n";
            }
            content += "S Q\n";
        }
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, sheet.width, sheet.height)));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", out_.newStream(content));
        return out_.makeIndirectObject(page);
    }

    // The page as a form XObject in the output, copied once however often it
    // is placed; nullopt when qpdf cannot read it.
    std::optional<PlacedForm> pdfPage(int sourceIndex, int pageNumber) {
        const auto key = std::make_pair(sourceIndex, pageNumber);
        if (auto it = forms_.find(key); it != forms_.end()) return it->second;
        std::optional<PlacedForm> placed;
        try {
            if (auto* opened = pdf(sourceIndex); opened && pageNumber <= static_cast<int>(opened->pages.size())) {
                auto& page = opened->pages[pageNumber - 1];
                // Reading the content through once finds damaged streams now,
                // while the page's image can still stand in.
                Pl_Discard discard;
                page.pipeContents(&discard);
                QPDFObjectHandle form = page.getFormXObjectForPage(true);
                auto extent = displayedExtent(form);
                if (extent.urx - extent.llx > 0 && extent.ury - extent.lly > 0)
                    placed = PlacedForm{out_.copyForeignObject(form), extent};
            }
        } catch (const std::exception& e) {
            placed.reset();
        }
        forms_[key] = placed;
        return placed;
    }

    OpenedPdf* pdf(int sourceIndex) {
        auto it = pdfs_.find(sourceIndex);
        if (it == pdfs_.end()) {
            starting(sourceIndex);
            it = pdfs_.emplace(sourceIndex, openPdf(plan_.sources[sourceIndex], sourceIndex, logError_)).first;
        }
        return it->second.get();
    }

    void starting(int sourceIndex) {
        if (progress_.file) progress_.file(sourceLabel(plan_.sources[sourceIndex], sourceIndex));
    }

    // Each image is read once, whether it can be or not.
    ov::Result<PlacedImage> imageFor(int sourceIndex) {
        auto it = images_.find(sourceIndex);
        if (it != images_.end()) return it->second;
        starting(sourceIndex);
        const PlanSource& source = plan_.sources[sourceIndex];
        auto read = [&]() -> ov::Result<PlacedImage> {
            if (!source.paper) return imageXObject(out_, source);
            // A photo of paper on a desk goes in straightened, as the page shows it.
            auto straight = imaging::straightenedJpeg(source.bytes, *source.paper);
            if (!straight) return straight.error();
            PlanSource page{PlanSource::Kind::Jpeg, source.name, std::move(*straight)};
            return imageXObject(out_, page);
        };
        auto image = read();
        if (!image) image = ov::Error::wrap(sourceLabel(source, sourceIndex), image.error());
        return images_.emplace(sourceIndex, std::move(image)).first->second;
    }

    const SheetPlan& plan_;
    const ErrorLog& logError_;
    const Progress& progress_;
    QPDF out_;
    // The sources stay open until the output is written: qpdf copies their
    // stream data only then.
    std::map<int, std::unique_ptr<OpenedPdf>> pdfs_;
    std::map<std::pair<int, int>, std::optional<PlacedForm>> forms_;
    std::map<int, ov::Result<PlacedImage>> images_;
    // The marks' own document, open (with its bytes) until the output is written.
    std::string marksBytes_;
    std::unique_ptr<QPDF> marksPdf_;
    std::map<const Sheet*, QPDFObjectHandle> marksForms_;
};

}  // namespace

namespace {

void configure(QPDFWriter& writer) {
    // The invoices' own streams pass through as they are; only the new page
    // contents are deflated (decoded images already are).
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setObjectStreamMode(qpdf_o_generate);
}

// A plan built in code has not passed the JSON reader's checks: an index
// outside the sources would be read past the end of the list.
std::optional<ov::Error> planFault(const SheetPlan& plan) {
    const auto count = static_cast<long long>(plan.sources.size());
    for (const Sheet& sheet : plan.sheets) {
        for (const Slot& slot : sheet.slots) {
            if (slot.source < 0 || slot.source >= count || slot.fallback < -1 || slot.fallback >= count)
                return ov::Error::wrap("排版数据无效", ov::Error("文件序号不正确"));
            if (slot.page < 1) return ov::Error::wrap("排版数据无效", ov::Error("页码不正确"));
            if (slot.turn < 0 || slot.turn > 3) return ov::Error::wrap("排版数据无效", ov::Error("旋转方向不正确"));
        }
    }
    return std::nullopt;
}

}  // namespace

ov::Result<WriteOutcome> writeMergedDocument(const SheetPlan& plan, const std::string& path, const ErrorLog& logError,
                                             const Progress& progress) {
    if (auto fault = planFault(plan)) return *fault;
    const ErrorLog log = logError ? logError : ErrorLog([](const std::string&) {});
    try {
        Builder builder(plan, log, progress);
        WriteOutcome outcome;
        outcome.missing = builder.missingPages();
        if (!outcome.missing.empty()) return outcome;
        if (auto err = builder.build()) return *err;

        const std::string partial = path + ".part";
        try {
            QPDFWriter writer(builder.output(), partial.c_str());
            configure(writer);
            builder.watch(writer);
            writer.write();
        } catch (const std::exception& e) {
            auth::removeLeftover(partial);
            return ov::Error::wrap("保存文件失败", qpdfCause(e));
        }
        if (auto err = auth::moveReplacing(partial, path)) {
            auth::removeLeftover(partial);
            return ov::Error::wrap("保存文件失败", *err);
        }
        return outcome;
    } catch (const std::exception& e) {
        return ov::Error::wrap("生成PDF失败", qpdfCause(e));
    }
}

ov::Result<MergedBytes> mergedDocumentBytes(const SheetPlan& plan, const ErrorLog& logError, const Progress& progress) {
    if (auto fault = planFault(plan)) return *fault;
    const ErrorLog log = logError ? logError : ErrorLog([](const std::string&) {});
    try {
        Builder builder(plan, log, progress);
        MergedBytes merged;
        merged.missing = builder.missingPages();
        if (!merged.missing.empty()) return merged;
        if (auto err = builder.build()) return *err;
        QPDFWriter writer(builder.output());
        writer.setOutputMemory();
        configure(writer);
        builder.watch(writer);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        merged.bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        return merged;
    } catch (const std::exception& e) {
        return ov::Error::wrap("生成PDF失败", qpdfCause(e));
    }
}

}  // namespace sheets
