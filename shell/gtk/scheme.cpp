// The app:// scheme: the embedded assets, the source route the page fetches
// invoice files from, and the navigation policy that keeps the view on them.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gio/gunixinputstream.h>

#include "shell/gtk/scheme.h"
#include "shell/gtk/ui_thread.h"
#include "shell/path_text.h"
#include "shell/source_route.h"

namespace shell::gtk {

namespace {

std::optional<AskedRange> askedRange(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    if (!value) return std::nullopt;
    return parseRangeHeader(value);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t size, guint status,
            const char* contentType, const std::string& contentRange) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, contentType);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", contentType);
    if (status != 404) soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    if (!contentRange.empty()) soup_message_headers_append(headers, "Content-Range", contentRange.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A file read for the page, fetched from the source route: read (and checked
// against what was read before) on a thread of its own, answered on the UI
// thread. A failure reaches the page as a 404 whose body is the reason. A
// whole file is answered as it is read from its descriptor, so the host
// never holds a large one; a range (the page's PDF reader asks for them)
// as a 206 with those bytes.
void serveSource(const std::shared_ptr<ShellState>& state, WebKitURISchemeRequest* request, std::string id) {
    g_object_ref(request);
    const std::optional<AskedRange> range = askedRange(request);
    std::thread([state, request, range, id = std::move(id)]() {
        ov::Result<SourceBody> body = readSource(*state->options, id, range);
        auto* held = body ? new SourceBody(std::move(*body)) : nullptr;
        std::string error = body ? std::string() : body.error().message();
        ui::invoke([request, held, error, range]() {
            if (!held) {
                // Answered, not failed, so the page can tell the user why
                // ("文件已改变: …"): a failed load reaches fetch() without its text.
                GBytes* bytes = g_bytes_new(error.data(), error.size());
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                finish(request, stream, g_bytes_get_size(bytes), 404, "text/plain; charset=utf-8", {});
                g_object_unref(stream);
                g_bytes_unref(bytes);
            } else if (held->fd >= 0) {
                // Read as WebKit takes it; the stream closes the descriptor.
                GInputStream* stream = g_unix_input_stream_new(held->fd, TRUE);
                finish(request, stream, held->total, 200, "application/octet-stream", {});
                g_object_unref(stream);
                delete held;
            } else {
                const SourceStatus answer = sourceStatus(range, *held);
                const std::string contentRange = answer.contentRange;
                const guint status = static_cast<guint>(answer.status);
                const std::size_t size = held->bytes.size();
                GBytes* bytes = g_bytes_new_with_free_func(held->bytes.data(), size,
                                                           [](gpointer p) { delete static_cast<SourceBody*>(p); }, held);
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                finish(request, stream, size, status, "application/octet-stream", contentRange);
                g_object_unref(stream);
                g_bytes_unref(bytes);
            }
            g_object_unref(request);
        });
    }).detach();
}

}  // namespace

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    const auto& holder = *static_cast<std::shared_ptr<ShellState>*>(data);
    auto* state = holder.get();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Another host on this scheme (a frame of app://elsewhere/) gets the
    // assets' answer for that path, never an invoice file.
    if (std::string id = sourceIdOfUri(uri ? uri : "", kOrigin);
        !id.empty() && (!method || std::strcmp(method, "GET") == 0)) {
        serveSource(holder, request, std::move(id));
        return;
    }
    AssetResponse answer = serveAsset(*state->options->assets, method ? method : "GET", path ? path : "/");

    GInputStream* stream = g_memory_input_stream_new_from_data(answer.data, static_cast<gssize>(answer.size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    if (answer.status == 200) {
        webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
        // The content type alone does not reach fetch()'s response.headers.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer.contentType.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Only the app's own pages are ever shown: a dropped file or a stray link must
// not navigate the view away from the workspace.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        (g_str_has_prefix(uri, "app:") || g_str_has_prefix(uri, "about:"))) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace shell::gtk
