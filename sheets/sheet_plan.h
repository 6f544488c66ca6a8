#pragma once
// The page's sheet plan: which invoice page or image goes where on which A4
// sheet. The page decides the layout (sheet geometry, order, slots); this side
// only places what the plan names.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"
#include "imaging/paper.h"

namespace sheets {

// One invoice file (or a rendered page image) the plan refers to by index.
struct PlanSource {
    enum class Kind { Pdf, Png, Jpeg };
    Kind kind = Kind::Pdf;
    std::string name;   // for log lines only
    std::string bytes;  // the file as it is
    // Instead of the bytes: the id of a file the host read for the page
    // (app/source_files.h). Bytes are filled in before the plan is written.
    std::string ref;
    // A photo of the paper on a desk: the sheet's corners on it, found when
    // it was imported. It is placed straightened (imaging/paper.h).
    std::optional<imaging::Corners> paper;
};

// A rectangle in points on the sheet, origin at the top-left corner, y down
// (as the page measures its sheets).
struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

struct Slot {
    Box box;             // the slot; the content is fitted into it, centred
    int source = -1;     // index into SheetPlan::sources
    int page = 1;        // 1-based page of a PDF source
    int fallback = -1;   // an image source drawn instead when the PDF page cannot be read, or -1
    // Clockwise quarter turns (0-3) that stand the page or image upright
    // (a scan or photo taken turned); a fallback image is upright already.
    int turn = 0;
};

struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

// What the page draws on a sheet beside the invoices (the summary sheet's
// texts and rules), in points from the sheet's top-left corner. The page
// lays these out; the host only draws them.
struct Mark {
    enum class Kind { Text, Line, Rect };
    enum class Align { Left, Center, Right };
    Kind kind = Kind::Text;
    // Text: the anchor on the baseline. Line: the first end. Rect: the corner.
    double x = 0, y = 0;
    double x2 = 0, y2 = 0;          // line: the other end
    double width = 0, height = 0;   // rectangle
    double lineWidth = 0.5;
    std::vector<double> dash;       // on/off lengths; empty for solid
    Rgb color;
    std::string text;               // UTF-8
    double size = 10;               // text size in points
    Align align = Align::Left;
    bool bold = false;
    double maxWidth = 0;            // > 0: a wider text is compressed sideways to this
};

struct Sheet {
    double width = 595.28, height = 841.89;  // points
    bool landscape = false;
    // Portrait content lies on its side (clockwise) so its long edge runs
    // along the slot's width; square and landscape content stays upright.
    bool quarterTurn = false;
    std::vector<Slot> slots;
    std::vector<Line> lines;
    double lineWidth = 0;
    // Cut lines: the lines dashed (on/off lengths, phase 0 at each line's
    // first end) and in their own colour; empty for the solid divider.
    std::vector<double> lineDash;
    Rgb lineColor{0xd0 / 255.0, 0xd5 / 255.0, 0xdd / 255.0};
    std::vector<Mark> marks;
};

struct SheetPlan {
    std::vector<PlanSource> sources;
    std::vector<Sheet> sheets;
};

// A PDF page the host could not read and for which the plan carried no image.
struct MissingPage {
    int source = -1;
    int page = 1;
};

// Decodes the plan as the page sends it (each source's bytes as base64, or
// the id of a file the host read). Errors are "排版数据无效: …".
ov::Result<SheetPlan> planFromJson(const nlohmann::ordered_json& json);

// The plan in the same form, each source named by `ref` instead of carrying
// its bytes (for a process that receives the bytes another way).
nlohmann::ordered_json planToJson(const SheetPlan& plan, const std::string& ref);

}  // namespace sheets
