#include "shell/single_instance.h"

#include <nlohmann/json.hpp>

#include "shell/path_text.h"

namespace shell::instance_wire {

std::string requestText(const OpenRequest& request) {
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& path : request.paths) paths.push_back(pathToPageText(path));
    nlohmann::json message = {{"paths", paths}, {"startupId", request.startupId}};
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<OpenRequest> parseRequest(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    OpenRequest request;
    auto paths = json.find("paths");
    if (paths == json.end() || !paths->is_array() || paths->size() > kMaxPaths) return std::nullopt;
    for (const auto& p : *paths) {
        if (!p.is_string()) return std::nullopt;
        auto path = pathFromPageText(p.get<std::string>());
        if (!path) return std::nullopt;
        request.paths.push_back(std::move(*path));
    }
    auto id = json.find("startupId");
    if (id != json.end() && id->is_string()) request.startupId = id->get<std::string>();
    return request;
}

}  // namespace shell::instance_wire
