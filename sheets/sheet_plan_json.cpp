#include "sheets/sheet_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "clientlib/auth/base64.h"

namespace sheets {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kInvalid = "排版数据无效";

// Bounds on what the page may ask the host to draw: far above any summary
// sheet (about 400 marks a page), far below what could hold the writer up.
constexpr std::size_t kMaxMarksPerSheet = 5000;
constexpr std::size_t kMaxMarks = 200000;
constexpr std::size_t kMaxTextBytes = 1024;
constexpr std::size_t kMaxDashes = 8;
// Coordinates and lengths within a generous margin around an A4 page.
constexpr double kMaxExtent = 10000;

ov::Error invalid(const std::string& what) { return ov::Error::wrap(kInvalid, what); }

// Lengths in points stay within PDF's own page-size bound, so no placement
// sum overflows or writes a number a reader rejects.
constexpr double kMaxPoints = 14400;
constexpr double kMaxLineWidth = 100;
// Far beyond any batch the page sends (a sheet per invoice page at most),
// yet small enough that a plan cannot make the host build millions of pages.
constexpr std::size_t kMaxSources = 20000;
constexpr std::size_t kMaxSheets = 20000;
constexpr std::size_t kMaxSlots = 64;
constexpr std::size_t kMaxLines = 64;
constexpr long long kMaxPage = 100000;

bool number(const Json& j, const char* key, double& out, double lowest = -kMaxPoints, double highest = kMaxPoints) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return false;
    out = j[key].get<double>();
    return std::isfinite(out) && out >= lowest && out <= highest;
}

// A whole number in [lowest, highest]. Read as 64 bits first: a value past
// int's range must be refused, not wrapped (4294967296 is not source 0).
bool integer(const Json& j, const char* key, int& out, long long lowest, long long highest) {
    if (!j.is_object() || !j.contains(key) || highest < lowest) return false;
    const Json& v = j[key];
    if (v.is_number_unsigned()) {
        const auto value = v.get<std::uint64_t>();
        if (highest < 0 || value > static_cast<std::uint64_t>(highest) || static_cast<long long>(value) < lowest)
            return false;
        out = static_cast<int>(value);
        return true;
    }
    if (!v.is_number_integer()) return false;
    const auto value = v.get<std::int64_t>();
    if (value < lowest || value > highest) return false;
    out = static_cast<int>(value);
    return true;
}

bool bounded(double v) { return v >= -kMaxExtent && v <= kMaxExtent; }

// "#rrggbb".
bool colorFrom(const Json& j, const char* key, Rgb& out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_string()) return false;
    const auto text = j[key].get<std::string>();
    if (text.size() != 7 || text[0] != '#') return false;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[1 + 2 * i + k];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        parts[i] = value;
    }
    out = {parts[0] / 255.0, parts[1] / 255.0, parts[2] / 255.0};
    return true;
}

// On/off lengths: a few positive ones, not all zero.
bool dashFrom(const Json& j, const char* key, std::vector<double>& out) {
    out.clear();
    if (!j.contains(key) || j[key].is_null()) return true;
    if (!j[key].is_array() || j[key].empty() || j[key].size() > kMaxDashes) return false;
    for (const auto& v : j[key]) {
        if (!v.is_number()) return false;
        const double d = v.get<double>();
        if (!std::isfinite(d) || d <= 0 || d > kMaxExtent) return false;
        out.push_back(d);
    }
    return true;
}

ov::Result<Mark> markFrom(const Json& j) {
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return invalid("标记不正确");
    Mark mark;
    const auto type = j["type"].get<std::string>();
    if (!colorFrom(j, "color", mark.color)) return invalid("标记颜色不正确");
    if (type == "text") {
        mark.kind = Mark::Kind::Text;
        if (!number(j, "x", mark.x) || !number(j, "y", mark.y) || !number(j, "size", mark.size) || !bounded(mark.x) ||
            !bounded(mark.y) || mark.size <= 0 || mark.size > 200)
            return invalid("文字位置不正确");
        if (!j.contains("text") || !j["text"].is_string()) return invalid("文字内容不正确");
        mark.text = j["text"].get<std::string>();
        if (mark.text.size() > kMaxTextBytes) return invalid("文字过长");
        if (j.contains("align") && !j["align"].is_string()) return invalid("文字对齐不正确");
        const auto align = j.value("align", std::string("left"));
        mark.align = align == "right" ? Mark::Align::Right : align == "center" ? Mark::Align::Center : Mark::Align::Left;
        mark.bold = j.contains("bold") && j["bold"].is_boolean() && j["bold"].get<bool>();
        if (j.contains("maxWidth") && (!number(j, "maxWidth", mark.maxWidth) || mark.maxWidth <= 0 || mark.maxWidth > kMaxExtent))
            return invalid("文字宽度不正确");
        return mark;
    }
    if (type == "line") {
        mark.kind = Mark::Kind::Line;
        if (!number(j, "x1", mark.x) || !number(j, "y1", mark.y) || !number(j, "x2", mark.x2) || !number(j, "y2", mark.y2) ||
            !number(j, "width", mark.lineWidth) || !bounded(mark.x) || !bounded(mark.y) || !bounded(mark.x2) ||
            !bounded(mark.y2) || mark.lineWidth <= 0 || mark.lineWidth > 100)
            return invalid("线条不正确");
        if (!dashFrom(j, "dash", mark.dash)) return invalid("线条不正确");
        return mark;
    }
    if (type == "rect") {
        mark.kind = Mark::Kind::Rect;
        if (!number(j, "x", mark.x) || !number(j, "y", mark.y) || !number(j, "width", mark.width) ||
            !number(j, "height", mark.height) || !number(j, "lineWidth", mark.lineWidth) || !bounded(mark.x) ||
            !bounded(mark.y) || mark.width < 0 || mark.width > kMaxExtent || mark.height < 0 ||
            mark.height > kMaxExtent || mark.lineWidth <= 0 || mark.lineWidth > 100)
            return invalid("方框不正确");
        return mark;
    }
    return invalid("未知的标记 " + type);
}

ov::Result<PlanSource> sourceFrom(const Json& j) {
    const bool hasData = j.is_object() && j.contains("data") && j["data"].is_string();
    const bool hasRef = j.is_object() && j.contains("ref") && j["ref"].is_string() && !j["ref"].get<std::string>().empty();
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string() || (!hasData && !hasRef))
        return invalid("文件缺少类型或内容");
    PlanSource source;
    const auto type = j["type"].get<std::string>();
    if (type == "pdf")
        source.kind = PlanSource::Kind::Pdf;
    else if (type == "png")
        source.kind = PlanSource::Kind::Png;
    else if (type == "jpeg")
        source.kind = PlanSource::Kind::Jpeg;
    else
        return invalid("未知的文件类型 " + type);
    if (j.contains("name") && j["name"].is_string()) source.name = j["name"].get<std::string>();
    if (j.contains("paper") && !j["paper"].is_null()) {
        const auto& paper = j["paper"];
        if (source.kind == PlanSource::Kind::Pdf || !paper.is_array() || paper.size() != 4) return invalid("纸张角点不正确");
        imaging::Corners corners;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& p = paper[k];
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return invalid("纸张角点不正确");
            corners[k] = {p[0].get<double>(), p[1].get<double>()};
        }
        source.paper = corners;
    }
    if (!hasData) {
        source.ref = j["ref"].get<std::string>();
        return source;
    }
    auto bytes = auth::decodeBase64(j["data"].get<std::string>());
    if (!bytes) return ov::Error::wrap(kInvalid, bytes.error());
    source.bytes = std::move(*bytes);
    return source;
}

ov::Result<Slot> slotFrom(const Json& j, std::size_t sourceCount) {
    Slot slot;
    if (!number(j, "x", slot.box.x) || !number(j, "y", slot.box.y) || !number(j, "width", slot.box.width) ||
        !number(j, "height", slot.box.height) || slot.box.width <= 0 || slot.box.height <= 0)
        return invalid("位置不正确");
    const auto lastSource = static_cast<long long>(sourceCount) - 1;
    if (!integer(j, "source", slot.source, 0, lastSource)) return invalid("文件序号不正确");
    if (j.contains("page") && !integer(j, "page", slot.page, 1, kMaxPage)) return invalid("页码不正确");
    if (j.contains("fallback") && !j["fallback"].is_null() && !integer(j, "fallback", slot.fallback, 0, lastSource))
        return invalid("文件序号不正确");
    if (j.contains("turn") && !integer(j, "turn", slot.turn, 0, 3)) return invalid("旋转方向不正确");
    return slot;
}

ov::Result<Sheet> sheetFrom(const Json& j, std::size_t sourceCount, std::size_t& markCount) {
    Sheet sheet;
    if (!number(j, "width", sheet.width, 1) || !number(j, "height", sheet.height, 1)) return invalid("页面尺寸不正确");
    // value() throws on a member of another type: each is checked first.
    if ((j.contains("orientation") && !j["orientation"].is_string()) ||
        (j.contains("quarterTurn") && !j["quarterTurn"].is_boolean()))
        return invalid("页面方向不正确");
    sheet.landscape = j.value("orientation", std::string()) == "landscape";
    sheet.quarterTurn = j.value("quarterTurn", false);
    if (j.contains("lineWidth") && !number(j, "lineWidth", sheet.lineWidth, 0, kMaxLineWidth))
        return invalid("分隔线不正确");
    if (!j.contains("slots") || !j["slots"].is_array()) return invalid("缺少位置列表");
    if (j["slots"].size() > kMaxSlots) return invalid("位置过多");
    for (const auto& s : j["slots"]) {
        auto slot = slotFrom(s, sourceCount);
        if (!slot) return slot.error();
        sheet.slots.push_back(*slot);
    }
    if (j.contains("lines")) {
        if (!j["lines"].is_array() || j["lines"].size() > kMaxLines) return invalid("分隔线不正确");
        for (const auto& l : j["lines"]) {
            if (!l.is_array() || l.size() != 4) return invalid("分隔线不正确");
            double v[4];
            for (std::size_t i = 0; i < 4; ++i) {
                if (!l[i].is_number()) return invalid("分隔线不正确");
                v[i] = l[i].get<double>();
                if (!std::isfinite(v[i]) || std::fabs(v[i]) > kMaxPoints) return invalid("分隔线不正确");
            }
            sheet.lines.push_back({v[0], v[1], v[2], v[3]});
        }
    }
    if (!dashFrom(j, "lineDash", sheet.lineDash) || !colorFrom(j, "lineColor", sheet.lineColor)) return invalid("分隔线不正确");
    if (j.contains("marks") && !j["marks"].is_null()) {
        if (!j["marks"].is_array() || j["marks"].size() > kMaxMarksPerSheet) return invalid("标记不正确");
        markCount += j["marks"].size();
        if (markCount > kMaxMarks) return invalid("标记过多");
        for (const auto& m : j["marks"]) {
            auto mark = markFrom(m);
            if (!mark) return mark.error();
            sheet.marks.push_back(std::move(*mark));
        }
    }
    return sheet;
}

}  // namespace

ov::Result<SheetPlan> planFromJson(const Json& json) {
    if (!json.is_object() || !json.contains("sources") || !json["sources"].is_array() || !json.contains("sheets") ||
        !json["sheets"].is_array())
        return ov::Error(kInvalid);
    if (json["sources"].size() > kMaxSources) return invalid("文件过多");
    if (json["sheets"].size() > kMaxSheets) return invalid("页面过多");
    SheetPlan plan;
    for (const auto& s : json["sources"]) {
        auto source = sourceFrom(s);
        if (!source) return source.error();
        plan.sources.push_back(std::move(*source));
    }
    std::size_t markCount = 0;
    for (const auto& s : json["sheets"]) {
        auto sheet = sheetFrom(s, plan.sources.size(), markCount);
        if (!sheet) return sheet.error();
        plan.sheets.push_back(std::move(*sheet));
    }
    if (plan.sheets.empty()) return invalid("没有页面");
    return plan;
}

namespace {

std::string hexColor(const Rgb& c) {
    char text[8];
    auto part = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    std::snprintf(text, sizeof text, "#%02x%02x%02x", part(c.r), part(c.g), part(c.b));
    return text;
}

Json markToJson(const Mark& mark) {
    Json j;
    switch (mark.kind) {
    case Mark::Kind::Text:
        j = {{"type", "text"}, {"x", mark.x}, {"y", mark.y}, {"size", mark.size}, {"text", mark.text},
             {"align", mark.align == Mark::Align::Right ? "right" : mark.align == Mark::Align::Center ? "center" : "left"},
             {"bold", mark.bold}};
        if (mark.maxWidth > 0) j["maxWidth"] = mark.maxWidth;
        break;
    case Mark::Kind::Line:
        j = {{"type", "line"}, {"x1", mark.x}, {"y1", mark.y}, {"x2", mark.x2}, {"y2", mark.y2}, {"width", mark.lineWidth}};
        if (!mark.dash.empty()) j["dash"] = mark.dash;
        break;
    case Mark::Kind::Rect:
        j = {{"type", "rect"}, {"x", mark.x}, {"y", mark.y}, {"width", mark.width}, {"height", mark.height},
             {"lineWidth", mark.lineWidth}};
        break;
    }
    j["color"] = hexColor(mark.color);
    return j;
}

}  // namespace

// Everything planFromJson reads, so a plan handed on (to the worker process)
// is drawn as the page sent it.
Json planToJson(const SheetPlan& plan, const std::string& ref) {
    static const char* const kTypes[] = {"pdf", "png", "jpeg"};
    Json sources = Json::array();
    for (const auto& source : plan.sources) {
        Json j = {{"type", kTypes[static_cast<int>(source.kind)]}, {"name", source.name}, {"ref", ref}};
        if (source.paper) {
            Json corners = Json::array();
            for (const auto& corner : *source.paper) corners.push_back({corner.x, corner.y});
            j["paper"] = std::move(corners);
        }
        sources.push_back(std::move(j));
    }
    Json sheets = Json::array();
    for (const auto& sheet : plan.sheets) {
        Json slots = Json::array();
        for (const auto& slot : sheet.slots) {
            Json j = {{"x", slot.box.x},           {"y", slot.box.y},       {"width", slot.box.width},
                      {"height", slot.box.height}, {"source", slot.source}, {"page", slot.page}};
            if (slot.fallback >= 0) j["fallback"] = slot.fallback;
            if (slot.turn != 0) j["turn"] = slot.turn;
            slots.push_back(std::move(j));
        }
        Json lines = Json::array();
        for (const auto& l : sheet.lines) lines.push_back({l.x1, l.y1, l.x2, l.y2});
        Json j = {{"width", sheet.width},
                  {"height", sheet.height},
                  {"orientation", sheet.landscape ? "landscape" : "portrait"},
                  {"quarterTurn", sheet.quarterTurn},
                  {"slots", std::move(slots)},
                  {"lines", std::move(lines)},
                  {"lineWidth", sheet.lineWidth},
                  {"lineColor", hexColor(sheet.lineColor)}};
        if (!sheet.lineDash.empty()) j["lineDash"] = sheet.lineDash;
        if (!sheet.marks.empty()) {
            Json marks = Json::array();
            for (const auto& mark : sheet.marks) marks.push_back(markToJson(mark));
            j["marks"] = std::move(marks);
        }
        sheets.push_back(std::move(j));
    }
    return {{"sources", std::move(sources)}, {"sheets", std::move(sheets)}};
}

}  // namespace sheets
