#pragma once
// The host's half of the chrome.webview message exchange that
// shell/win/bridge.js speaks: the page's messages read (as the JSON text
// WebView2 hands over, get_WebMessageAsJson) and the host's written (as the
// JSON text PostWebMessageAsJson sends). No WebView2 type appears here, so
// the exchange is tested without a runtime.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell::win {

struct PageMessage {
    enum class Kind { Call, OnTop, Drop, Invalid };
    Kind kind = Kind::Invalid;
    std::string id;      // the page's own id of the request, echoed in the reply
    std::string method;  // Call
    Json args = Json::array();  // Call: the arguments, an array
    bool flag = false;   // OnTop
};

// Reads one message of the page. Anything malformed (not an object, no or
// an overlong id, arguments that are not a JSON array of at most 16) is
// Invalid; the caller answers it with "无效的调用" when it has an id.
PageMessage parsePageMessage(std::string_view json);

// {"kind":"reply","id":…,"result":"<the result as JSON text>"}, or with
// "error": the message, for a failed call.
std::string replyMessage(const std::string& id, const ov::Result<Json>& result);
// {"kind":"event","name":…,"payload":…}
std::string eventMessage(const std::string& name, const Json& payload);
// {"kind":"open","paths":[…]}: files from a later start's command line.
std::string openMessage(const std::vector<std::string>& paths);
// The reply to a drop: the dropped files' paths, as JSON text.
std::string dropReply(const std::string& id, const std::vector<std::string>& paths);

// Runs a bound call on a thread of its own and hands the reply's text to
// `post`, on that thread (post queues it onto the UI thread, the one place
// that talks to the view).
void runCall(const std::map<std::string, BoundMethod>& methods, PageMessage call,
             std::function<void(std::string)> post);

}  // namespace shell::win
