// The fixed configuration and the JSON shapes shared with the page and the server.
#include "clientlib/auth/api_client.h"

#include <type_traits>

#include "build_config.h"

namespace auth {

ClientConfig defaultClientConfig() {
    ClientConfig cfg;
    cfg.ServerURL = OV_API_BASE_URL;
    cfg.CurrentVersion = OV_APP_VERSION;
    return cfg;
}

Json toJson(const InvoiceFileData& f) {
    Json json{{"name", f.Name}, {"mimeType", f.MimeType}, {"content", f.Content}};
    if (!f.Error.empty()) json["error"] = f.Error;
    if (!f.Skipped.empty()) json["skipped"] = f.Skipped;
    // Where to ask for it again: the page knows a file in a dropped folder
    // only by its name.
    if (f.TooLarge) json["tooLarge"] = Json{{"bytes", f.TooLarge}, {"path", f.Source.path}};
    return json;
}
Json toJson(const UpdateCheckResult& r) {
    return Json{{"hasUpdate", r.HasUpdate},     {"latestVersion", r.LatestVersion}, {"forceUpdate", r.ForceUpdate},
                {"changelog", r.Changelog},     {"downloadUrl", r.DownloadURL},     {"sha256", r.SHA256},
                {"publishedAt", r.PublishedAt}, {"message", r.Message}};
}

namespace {

template <class T>
ov::Status readField(const Json& object, const char* key, T& field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    bool fits = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
    if (!fits) {
        return ov::Error(std::string("字段 ") + key + " 的类型不正确: " + it->type_name());
    }
    field = it->template get<T>();
    return std::nullopt;
}

}  // namespace

ov::Status fromJson(const Json& answer, UpdateCheckResult& r) {
    if (answer.is_null()) return std::nullopt;
    if (!answer.is_object()) return ov::Error(std::string("应为 JSON 对象, 实为 ") + answer.type_name());
    for (auto status : {readField(answer, "hasUpdate", r.HasUpdate), readField(answer, "latestVersion", r.LatestVersion),
                        readField(answer, "forceUpdate", r.ForceUpdate), readField(answer, "changelog", r.Changelog),
                        readField(answer, "downloadUrl", r.DownloadURL), readField(answer, "sha256", r.SHA256),
                        readField(answer, "publishedAt", r.PublishedAt), readField(answer, "message", r.Message)}) {
        if (status) return status;
    }
    return std::nullopt;
}

}  // namespace auth
