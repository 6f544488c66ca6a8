#pragma once
// Decoding of bound-call arguments (a JSON array) and encoding of results.

#include <optional>
#include <string>
#include <vector>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/error.h"
#include "imaging/paper.h"
#include "sheets/sheet_plan.h"
#include "shell/path_text.h"

namespace bridge {

using Json = nlohmann::ordered_json;

inline ov::Result<std::string> stringArg(const Json& args, std::size_t i) {
    if (!args.is_array() || i >= args.size() || args[i].is_null()) return std::string();
    if (!args[i].is_string()) return ov::Error("参数格式不正确: 第" + std::to_string(i + 1) + "个参数应为文本");
    return args[i].get<std::string>();
}

inline ov::Result<std::vector<std::string>> stringListArg(const Json& args, std::size_t i) {
    std::vector<std::string> out;
    if (!args.is_array() || i >= args.size() || args[i].is_null()) return out;
    if (!args[i].is_array()) return ov::Error("参数格式不正确: 第" + std::to_string(i + 1) + "个参数应为列表");
    for (const auto& v : args[i]) {
        if (!v.is_string()) return ov::Error("参数格式不正确: 路径应为文本");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Paths cross in the page-text form of shell/path_text.h; each is undone
// here, so a path that is not UTF-8 arrives byte for byte.
inline ov::Result<std::vector<std::string>> pathListArg(const Json& args, std::size_t i) {
    auto texts = stringListArg(args, i);
    if (!texts) return texts.error();
    std::vector<std::string> paths;
    for (const auto& text : *texts) {
        auto path = shell::pathFromPageText(text);
        if (!path) return ov::Error::wrap("参数格式不正确", path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

// A byte parameter crosses as standard base64 text and is decoded here.
inline ov::Result<std::string> bytesArg(const Json& args, std::size_t i) {
    auto text = stringArg(args, i);
    if (!text) return text.error();
    auto bytes = auth::decodeBase64(*text);
    if (!bytes) return ov::Error::wrap("参数格式不正确", bytes.error());
    return *bytes;
}

inline ov::Result<sheets::SheetPlan> planArg(const Json& args, std::size_t i) {
    if (!args.is_array() || i >= args.size() || !args[i].is_object())
        return ov::Error("参数格式不正确: 第" + std::to_string(i + 1) + "个参数应为排版数据");
    return sheets::planFromJson(args[i]);
}

// A picture the page names: a file the host read (`ref`, its sourceId) or
// its bytes (`data`, base64), with the paper's corners found on it before
// (`paper`) and the quarter turns that stand it upright (`turn`).
struct PictureArg {
    std::string ref;
    std::string bytes;
    std::optional<imaging::Corners> paper;
    int turn = 0;
    bool findTurn = false;  // how the page stands is not known: find it from its text
    int pageEdge = 0;       // a straightened page at most this many pixels long (0: the host's own limit)
};

// A print's optional options object ({ direct: true }): anything else, or
// none, is the usual print with the dialog.
inline bool printDirectArg(const Json& args, std::size_t i) {
    if (!args.is_array() || args.size() <= i || !args[i].is_object()) return false;
    const auto it = args[i].find("direct");
    return it != args[i].end() && it->is_boolean() && it->get<bool>();
}

inline ov::Result<imaging::Corners> cornersFrom(const Json& j) {
    const ov::Error bad("参数格式不正确: 纸张角点应为四个坐标");
    if (!j.is_array() || j.size() != 4) return bad;
    imaging::Corners corners;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& p = j[k];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return bad;
        corners[k] = {p[0].get<double>(), p[1].get<double>()};
    }
    return corners;
}

inline ov::Result<PictureArg> pictureArg(const Json& args, std::size_t i) {
    const ov::Error bad("参数格式不正确: 第" + std::to_string(i + 1) + "个参数应为图片");
    if (!args.is_array() || i >= args.size() || !args[i].is_object()) return bad;
    const Json& j = args[i];
    PictureArg out;
    if (j.contains("ref") && j["ref"].is_string()) out.ref = j["ref"].get<std::string>();
    if (out.ref.empty()) {
        if (!j.contains("data") || !j["data"].is_string()) return bad;
        auto bytes = auth::decodeBase64(j["data"].get<std::string>());
        if (!bytes) return ov::Error::wrap("参数格式不正确", bytes.error());
        out.bytes = std::move(*bytes);
    }
    if (j.contains("paper") && !j["paper"].is_null()) {
        auto corners = cornersFrom(j["paper"]);
        if (!corners) return corners.error();
        out.paper = *corners;
    }
    if (j.contains("turn")) {
        if (!j["turn"].is_number_integer() || j["turn"].get<int>() < 0 || j["turn"].get<int>() > 3)
            return ov::Error("参数格式不正确: 旋转方向应为0到3");
        out.turn = j["turn"].get<int>();
    }
    if (j.contains("findTurn") && j["findTurn"].is_boolean()) out.findTurn = j["findTurn"].get<bool>();
    if (j.contains("pageEdge")) {
        if (!j["pageEdge"].is_number_integer() || j["pageEdge"].get<long long>() < 1 || j["pageEdge"].get<long long>() > 100000)
            return ov::Error("参数格式不正确: 页面边长应为正整数");
        out.pageEdge = j["pageEdge"].get<int>();
    }
    return out;
}

inline Json cornersJson(const imaging::Corners& corners) {
    Json out = Json::array();
    for (const auto& p : corners) out.push_back(Json::array({p.x, p.y}));
    return out;
}

// The saved path (saving) or null (printing); or the sources to send with
// their bytes, or the pages to send as images.
template <class Outcome>
inline ov::Result<Json> mergedOutcome(const ov::Result<Outcome>& outcome, bool givesPath) {
    if (!outcome) return outcome.error();
    if (!outcome->needSources.empty()) return Json{{"needSources", outcome->needSources}};
    if (!outcome->missing.empty()) {
        Json pages = Json::array();
        for (const auto& m : outcome->missing) pages.push_back({{"source", m.source}, {"page", m.page}});
        return Json{{"needPageImages", pages}};
    }
    return givesPath ? Json(outcome->path) : Json(nullptr);
}

inline ov::Result<Json> fileList(const ov::Result<std::vector<auth::InvoiceFileData>>& files) {
    if (!files) return files.error();
    Json out = Json::array();
    for (const auto& f : *files) out.push_back(auth::toJson(f));
    return out;
}

inline ov::Result<Json> nothing(const ov::Status& status) {
    if (status) return *status;
    return Json(nullptr);
}

}  // namespace bridge
