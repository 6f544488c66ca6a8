#pragma once
// The page's sheet plan: which invoice page or image goes where on which A4
// sheet. The page decides the layout (sheet geometry, order, slots); this side
// only places what the plan names.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"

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
};

struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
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
};

struct SheetPlan {
    std::vector<PlanSource> sources;
    std::vector<Sheet> sheets;
    // Printing only: the preview zoom, about the top centre of the page.
    double zoom = 1;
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
