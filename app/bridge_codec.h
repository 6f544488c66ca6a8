#pragma once
// Decoding of bound-call arguments (a JSON array) and encoding of results.

#include <string>
#include <vector>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/error.h"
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
