#include "shell/win/bridge_messages.h"

#include <thread>

#include "shell/path_text.h"

namespace shell::win {
namespace {

constexpr std::size_t kMaxIdLength = 64;
constexpr std::size_t kMaxArguments = 16;

std::string text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Paths cross in the page-text form, as on the other backend.
Json pageTexts(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(pathToPageText(p));
    return list;
}

}  // namespace

PageMessage parsePageMessage(std::string_view json) {
    PageMessage message;
    Json object = Json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return message;
    message.id = stringMember(object, "id");
    if (message.id.empty() || message.id.size() > kMaxIdLength) {
        message.id.clear();
        return message;
    }
    const std::string kind = stringMember(object, "kind");
    if (kind == "call") {
        auto it = object.find("args");
        if (it == object.end() || !it->is_string()) return message;
        Json args = Json::parse(it->get<std::string>(), nullptr, false);
        if (args.is_discarded() || !args.is_array() || args.size() > kMaxArguments) return message;
        message.method = stringMember(object, "method");
        message.args = std::move(args);
        message.kind = PageMessage::Kind::Call;
    } else if (kind == "onTop") {
        auto it = object.find("flag");
        message.flag = it != object.end() && it->is_boolean() && it->get<bool>();
        message.kind = PageMessage::Kind::OnTop;
    } else if (kind == "drop") {
        message.kind = PageMessage::Kind::Drop;
    }
    return message;
}

std::string replyMessage(const std::string& id, const ov::Result<Json>& result) {
    Json reply{{"kind", "reply"}, {"id", id}};
    if (result.ok())
        reply["result"] = text(*result);
    else
        reply["error"] = result.error().message();
    return text(reply);
}

std::string eventMessage(const std::string& name, const Json& payload) {
    return text(Json{{"kind", "event"}, {"name", name}, {"payload", payload}});
}

std::string openMessage(const std::vector<std::string>& paths) {
    return text(Json{{"kind", "open"}, {"paths", pageTexts(paths)}});
}

std::string dropReply(const std::string& id, const std::vector<std::string>& paths) {
    return replyMessage(id, Json(pageTexts(paths)));
}

void runCall(const std::map<std::string, BoundMethod>& methods, PageMessage call,
             std::function<void(std::string)> post) {
    auto it = methods.find(call.method);
    BoundMethod method = it != methods.end() ? it->second : BoundMethod();
    std::thread([method = std::move(method), call = std::move(call), post = std::move(post)]() mutable {
        ov::Result<Json> result = ov::Error("未知的方法: " + call.method);
        if (method) {
            try {
                result = method(call.args);
            } catch (const std::exception& e) {
                result = ov::Error(e.what());
            }
        }
        post(replyMessage(call.id, result));
    }).detach();
}

}  // namespace shell::win
