// The page bridge: calls from window.App into the bound methods (each on a
// thread of its own, its reply queued back to the UI thread) and scripts the
// host runs in the page (events, drops).
#include <algorithm>
#include <string>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "shell/gtk/bridge.h"
#include "shell/gtk/ui_thread.h"

namespace shell::gtk {

std::string jsonToString(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// Platform-specific: WebKitGTK reads a reply's value in its own JavaScript
// context of the moment (one it drops after ten idle seconds and makes
// again), whatever context the value was made in. A string made in any other
// context (a JSCContext of our own is a VM of its own) is then serialized by
// the wrong VM: it enters that VM's atom table while its own VM frees it, and
// a later lookup in the table reads the freed string (the crash in
// WTF::StringImpl::hashSlowCase on the UI thread). So every value this side
// makes is made in the context of the message it answers, and only while
// that message is being handled, when that context is still WebKit's own.
// A call that finishes later answers with no value (WebKit then sends
// undefined, made in its own context); the page takes the answer with a
// second message, answered at once (bridge_script.cpp).
void replyValue(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& json) {
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// An answer the page did not take (it was reloaded while the call ran) goes
// after this long, so no batch's bytes stay in this process for good.
constexpr gint64 kAnswerKeptFor = 120 * G_USEC_PER_SEC;

void keepAnswer(ShellState& state, const std::string& id, std::string json) {
    const gint64 now = g_get_monotonic_time();
    for (auto it = state.answers.begin(); it != state.answers.end();) {
        if (now - it->second.finishedAt > kAnswerKeptFor)
            it = state.answers.erase(it);
        else
            ++it;
    }
    state.answers[id] = ShellState::Answer{std::move(json), now};
}

}  // namespace

// A call's arguments and answer can be tens of megabytes (every invoice of
// a batch, as base64, in a merged-document plan); the allocator keeps what
// they used mapped, in this thread's arena, unless told to give it back.
void returnFreedMemory() {
// A sanitizer's allocator replaces glibc's, whose malloc_trim then walks an
// arena that was never set up.
#if defined(__GLIBC__) && !defined(OV_SANITIZED)
    malloc_trim(0);
#endif
}

namespace {

void runBoundCall(std::shared_ptr<ShellState> state, std::string id, std::string method, Json args,
                  WebKitScriptMessageReply* reply) {
    std::thread([state, id = std::move(id), method = std::move(method), args = std::move(args), reply]() mutable {
        std::string text;
        bool ok = false;
        {
            ov::Result<Json> result = ov::Error("未知的方法: " + method);
            state->started.wait();
            auto it = state->options->methods.find(method);
            if (it != state->options->methods.end()) {
                try {
                    result = it->second(args);
                } catch (const std::exception& e) {
                    result = ov::Error(e.what());
                }
            }
            text = result.ok() ? jsonToString(*result) : result.error().message();
            ok = result.ok();
        }
        args = Json();
        returnFreedMemory();
        ui::invoke([state, reply, ok, id = std::move(id), text = std::move(text)]() mutable {
            // A reply after the window is gone is dropped with the reply object.
            // Released without a value, the reply tells the page its answer
            // is ready (see replyValue); an error crosses as plain text.
            if (isAlive(state)) {
                if (ok)
                    keepAnswer(*state, id, std::move(text));
                else
                    webkit_script_message_reply_return_error_message(reply, text.c_str());
            }
            webkit_script_message_reply_unref(reply);
        });
    }).detach();
}

// The UTF-8 text of a string value ("" for anything else), whole: a NUL
// inside stays in it, so checks on names see what the page sent.
std::string stringOf(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return {};
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
}

// A string member of a message object, or "" when absent or not a string.
std::string stringProperty(JSCValue* object, const char* name) {
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::string text = stringOf(member);
    if (member) g_object_unref(member);
    return text;
}

// A call's arguments: each a string as it is, or { json } parsed (a malformed
// one counts as null). Anything but an array gives no arguments.
Json callArguments(JSCValue* message) {
    Json args = Json::array();
    JSCValue* list = jsc_value_object_get_property(message, "args");
    if (list && jsc_value_is_array(list)) {
        JSCValue* length = jsc_value_object_get_property(list, "length");
        // No bound method takes more than a few arguments.
        const int count = std::clamp(length ? jsc_value_to_int32(length) : 0, 0, 16);
        if (length) g_object_unref(length);
        for (int i = 0; i < count; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
            if (item && jsc_value_is_string(item)) {
                args.push_back(stringOf(item));
            } else if (item && jsc_value_is_object(item)) {
                Json parsed = Json::parse(stringProperty(item, "json"), nullptr, false);
                args.push_back(parsed.is_discarded() ? Json() : std::move(parsed));
            } else {
                args.push_back(Json());
            }
            if (item) g_object_unref(item);
        }
    }
    if (list) g_object_unref(list);
    return args;
}

}  // namespace

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* raw = static_cast<std::shared_ptr<ShellState>*>(data);
    std::shared_ptr<ShellState> shell = *raw;

    if (!jsc_value_is_object(value)) {
        webkit_script_message_reply_return_error_message(reply, "无效的调用");
        return TRUE;
    }
    const std::string kind = stringProperty(value, "kind");
    if (kind == "call") {
        std::string id = stringProperty(value, "id");
        if (id.empty() || id.size() > 64) {
            webkit_script_message_reply_return_error_message(reply, "无效的调用");
            return TRUE;
        }
        std::string method = stringProperty(value, "method");
        Json args = callArguments(value);
        webkit_script_message_reply_ref(reply);
        runBoundCall(shell, std::move(id), std::move(method), std::move(args), reply);
        return TRUE;
    }
    if (kind == "answer") {
        auto it = shell->answers.find(stringProperty(value, "id"));
        if (it == shell->answers.end()) {
            webkit_script_message_reply_return_error_message(reply, "无效的调用");
            return TRUE;
        }
        const std::string json = std::move(it->second.json);
        shell->answers.erase(it);
        replyValue(reply, value, json);
        return TRUE;
    }
    if (kind == "onTop") {
        JSCValue* flag = jsc_value_object_get_property(value, "flag");
        const bool on = flag && jsc_value_is_boolean(flag) && jsc_value_to_boolean(flag);
        if (flag) g_object_unref(flag);
        gtk_window_set_keep_above(GTK_WINDOW(shell->window), on ? TRUE : FALSE);
        replyValue(reply, value, "null");
        return TRUE;
    }
    webkit_script_message_reply_return_error_message(reply, "无效的调用");
    return TRUE;
}

void evaluate(const std::shared_ptr<ShellState>& state, const std::string& script) {
    if (!isAlive(state) || !state->view) return;
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkContext::emit(const std::string& name, const Json& payload) {
    std::string script = "window.__ovShellEvent && window.__ovShellEvent(" + jsonToString(Json(name)) + "," +
                         jsonToString(payload) + ");";
    auto state = state_;
    ui::invoke([state, script = std::move(script)]() { evaluate(state, script); });
}

}  // namespace shell::gtk
