// GTK 3 + WebKitGTK 4.1 backend of the shell: the window, the web view, the
// app:// asset scheme, the page bridge (window.App / window.shell), events,
// file drop, the native dialog, printing and always-on-top.
//
// Threading: the UI thread owns every GTK and WebKit object. Bound calls run
// on threads of their own; anything they hand back is queued onto the UI
// thread through ui::invoke (one place, see ui_thread.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <csignal>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/print.h"
#include "shell/gtk/file_filter.h"
#include "shell/gtk/ui_thread.h"
#include "shell/path_text.h"
#include "shell/shell.h"

namespace shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kStartUrl = "app://localhost/";
constexpr const char* kBridgeHandler = "ovBridge";

struct ShellState;

// The context handle the App keeps. Everything it does is marshalled onto
// the UI thread; once the window is gone it quietly does nothing.
class GtkContext final : public Context {
public:
    explicit GtkContext(std::shared_ptr<ShellState> state, Logger& logger) : state_(std::move(state)), logger_(logger) {}

    void emit(const std::string& name, const Json& payload) override;
    ov::Result<std::vector<std::string>> openMultipleFiles(const OpenDialogOptions& options) override;
    ov::Status printWindow() override;
    ov::Status printPdfFile(const std::string& path, double zoom) override;
    void setAlwaysOnTop(bool onTop) override;
    void revealFile(const std::string& path) override;
    std::string documentsDir() override;
    Logger& logger() override { return logger_; }

private:
    std::shared_ptr<ShellState> state_;
    Logger& logger_;
};

struct ShellState {
    const Options* options = nullptr;
    Logger* logger = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> alive{true};
    std::unique_ptr<GtkContext> context;

    // Bound calls wait for the start-up hook so they always see a complete App.
    std::shared_future<void> started;

    // File drop: the URI list of the drag in progress, kept from the data that
    // WebKit requested during the motion (GTK 3 sends drag-leave before drag-drop).
    GdkDragContext* dragContext = nullptr;
    std::vector<std::string> dragPaths;
};

bool isAlive(const std::shared_ptr<ShellState>& state) { return state && state->alive.load(); }

// ---- page calls into the host -------------------------------------------------

std::string jsonToString(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One JavaScript context for every reply, made on the UI thread and kept for
// the life of the process: WebKit may still read a reply's value after
// return_value() has returned, so its context must outlive it. The result
// crosses as JSON text and the page parses it (window.App does), which keeps
// large answers (megabytes of base64) out of this process's object heap.
JSCContext* replyContext() {
    static JSCContext* context = jsc_context_new();
    return context;
}

void replyValue(WebKitScriptMessageReply* reply, const std::string& json) {
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    JSCValue* value = jsc_value_new_string_from_bytes(replyContext(), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// A call's arguments and answer can be tens of megabytes (every invoice of
// a batch, as base64, in a merged-document plan); the allocator keeps what
// they used mapped, in this thread's arena, unless told to give it back.
void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void runBoundCall(std::shared_ptr<ShellState> state, std::string method, Json args,
                  WebKitScriptMessageReply* reply) {
    std::thread([state, method = std::move(method), args = std::move(args), reply]() mutable {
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
        ui::invoke([state, reply, ok, text = std::move(text)]() {
            // A reply after the window is gone is dropped with the reply object.
            if (isAlive(state)) {
                if (ok)
                    replyValue(reply, text);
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
        const int count = length ? jsc_value_to_int32(length) : 0;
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

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* raw = static_cast<std::shared_ptr<ShellState>*>(data);
    std::shared_ptr<ShellState> shell = *raw;

    if (!jsc_value_is_object(value)) {
        webkit_script_message_reply_return_error_message(reply, "无效的调用");
        return TRUE;
    }
    const std::string kind = stringProperty(value, "kind");
    if (kind == "call") {
        std::string method = stringProperty(value, "method");
        Json args = callArguments(value);
        webkit_script_message_reply_ref(reply);
        runBoundCall(shell, std::move(method), std::move(args), reply);
        return TRUE;
    }
    if (kind == "onTop") {
        JSCValue* flag = jsc_value_object_get_property(value, "flag");
        const bool on = flag && jsc_value_is_boolean(flag) && jsc_value_to_boolean(flag);
        if (flag) g_object_unref(flag);
        gtk_window_set_keep_above(GTK_WINDOW(shell->window), on ? TRUE : FALSE);
        replyValue(reply, "null");
        return TRUE;
    }
    webkit_script_message_reply_return_error_message(reply, "无效的调用");
    return TRUE;
}

// ---- host into the page -------------------------------------------------------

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

// ---- asset scheme -----------------------------------------------------------------

// A file read for the page, fetched from the source route: read (and checked
// against what was read before) on a thread of its own, answered on the UI
// thread. A failure reaches the page as a failed fetch.
void serveSource(const std::shared_ptr<ShellState>& state, WebKitURISchemeRequest* request, std::string id) {
    g_object_ref(request);
    std::thread([state, request, id = std::move(id)]() {
        ov::Result<std::string> bytes = ov::Error("未知的文件: " + id);
        if (state->options->sourceFile) {
            try {
                bytes = state->options->sourceFile(id);
            } catch (const std::exception& e) {
                bytes = ov::Error(e.what());
            }
        }
        auto* held = bytes ? new std::string(std::move(*bytes)) : nullptr;
        std::string error = bytes ? std::string() : bytes.error().message();
        ui::invoke([request, held, error]() {
            if (!held) {
                GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error.c_str());
                webkit_uri_scheme_request_finish_error(request, err);
                g_error_free(err);
            } else {
                GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(),
                                                          [](gpointer p) { delete static_cast<std::string*>(p); }, held);
                GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
                webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(body)),
                                                 "application/octet-stream");
                g_object_unref(stream);
                g_bytes_unref(body);
            }
            g_object_unref(request);
        });
    }).detach();
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    const auto& holder = *static_cast<std::shared_ptr<ShellState>*>(data);
    auto* state = holder.get();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (std::string id = sourceIdOf(path ? path : ""); !id.empty() && (!method || std::strcmp(method, "GET") == 0)) {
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

// ---- file drop ------------------------------------------------------------------------

void onDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                        gpointer user) {
    auto* state = static_cast<std::shared_ptr<ShellState>*>(user)->get();
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    state->dragContext = context;
    state->dragPaths.clear();
    for (gchar** u = uris; *u; ++u) {
        if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
            state->dragPaths.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
}

gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
    auto state = *static_cast<std::shared_ptr<ShellState>*>(user);
    if (state->dragContext == context && !state->dragPaths.empty()) {
        Json paths = Json::array();
        for (const auto& path : state->dragPaths) paths.push_back(pathToPageText(path));
        state->dragPaths.clear();
        state->dragContext = nullptr;
        std::string script = "window.__ovShellDrop && window.__ovShellDrop(" + std::to_string(x) + "," +
                             std::to_string(y) + "," + jsonToString(paths) + ");";
        // After WebKit has finished its own drop handling for this event.
        ui::post([state, script = std::move(script)]() { evaluate(state, script); });
    }
    return FALSE;  // WebKit's own handler must still run (page drag events)
}

// ---- dialogs ------------------------------------------------------------------------------

struct DialogRequest {
    std::promise<ov::Result<std::vector<std::string>>> done;
};

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    std::vector<std::string> files;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* l = list; l; l = l->next) {
            files.emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(list);
    }
    request->done.set_value(std::move(files));
    g_object_unref(dialog);
}

ov::Result<std::vector<std::string>> GtkContext::openMultipleFiles(const OpenDialogOptions& options) {
    DialogRequest request;
    auto future = request.done.get_future();
    auto state = state_;
    ui::invoke([state, &request, options]() {
        if (!isAlive(state)) {
            request.done.set_value(ov::Error("窗口已关闭"));
            return;
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title.c_str(), GTK_WINDOW(state->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
        gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles ? TRUE : FALSE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        for (const auto& f : options.filters) gtk_file_chooser_add_filter(chooser, newFileFilter(f));
        g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), &request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return future.get();
}

// ---- printing -------------------------------------------------------------------------------

struct PrintJob {
    std::shared_ptr<ShellState> state;
    std::promise<ov::Status> done;
};

void onPrintRuleRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    bool landscape = false;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            gchar* lower = g_ascii_strdown(text, -1);
            landscape = std::strstr(lower, "landscape") != nullptr;
            g_free(lower);
            g_free(text);
        }
        g_object_unref(value);
    }
    if (!isAlive(job->state)) {
        job->done.set_value(ov::Error("窗口已关闭"));
        delete job;
        return;
    }
    print::printView(job->state->view, GTK_WINDOW(job->state->window), landscape, [job](ov::Status status) {
        job->done.set_value(std::move(status));
        delete job;
    });
}

// Settles once the print has been handed over (or the dialog cancelled): the
// page removes its print copy one second after this call settles, and WebKit
// takes the document only when the dialog has been answered.
ov::Status GtkContext::printWindow() {
    auto* job = new PrintJob{state_, {}};
    auto future = job->done.get_future();
    ui::invoke([job]() {
        if (!isAlive(job->state)) {
            job->done.set_value(ov::Error("窗口已关闭"));
            delete job;
            return;
        }
        static const char* kReadRule =
            "(() => { const el = document.getElementById('print-page-style'); return el ? String(el.textContent) : ''; })()";
        webkit_web_view_evaluate_javascript(job->state->view, kReadRule, -1, nullptr, nullptr, nullptr,
                                            onPrintRuleRead, job);
    });
    return future.get();
}

// Settles once the job has been handed over or the dialog cancelled; the
// caller may remove the file then.
ov::Status GtkContext::printPdfFile(const std::string& path, double zoom) {
    // The document was just written on the caller's thread; what writing it
    // used goes back before poppler fills the UI thread's heap with its pages.
    returnFreedMemory();
    std::promise<ov::Status> done;
    auto future = done.get_future();
    auto state = state_;
    ui::invoke([state, path, zoom, &done]() {
        if (!isAlive(state)) {
            done.set_value(ov::Error("窗口已关闭"));
            return;
        }
        print::printPdf(GTK_WINDOW(state->window), path, zoom,
                        [&done](ov::Status status) { done.set_value(std::move(status)); });
    });
    return future.get();
}

// ---- window state ---------------------------------------------------------------------------

void GtkContext::setAlwaysOnTop(bool onTop) {
    auto state = state_;
    ui::invoke([state, onTop]() {
        if (isAlive(state)) gtk_window_set_keep_above(GTK_WINDOW(state->window), onTop ? TRUE : FALSE);
    });
}

void spawnDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

void onShowItemsDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    spawnDetached({"xdg-open", *folder});
}

// Platform-specific: the freedesktop FileManager1 interface selects the file;
// without a file manager on the bus the folder is opened instead.
void GtkContext::revealFile(const std::string& path) {
    ui::invoke([path]() {
        gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
        gchar* dir = g_path_get_dirname(absolute);
        auto* folder = new std::string(dir);
        gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
        g_free(dir);
        g_free(absolute);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus || !uri) {
            spawnDetached({"xdg-open", *folder});
            delete folder;
        } else {
            const gchar* items[] = {uri, nullptr};
            g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1", "ShowItems",
                                   g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                                   onShowItemsDone, folder);
        }
        if (bus) g_object_unref(bus);
        g_free(uri);
    });
}

// GLib reads $XDG_CONFIG_HOME/user-dirs.dirs once and guards that with its
// own lock, so this is safe from any thread.
std::string GtkContext::documentsDir() {
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return dir ? std::string(dir) : std::string();
}

// ---- automation (test builds only) ----------------------------------------------------------

#if OV_TEST_BUILD
GtkWidget* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
    auto* state = static_cast<std::shared_ptr<ShellState>*>(data)->get();
    return GTK_WIDGET(state->view);
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "invoice-print");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
}

void onViewClose(WebKitWebView*, gpointer data) {
    auto* state = static_cast<std::shared_ptr<ShellState>*>(data)->get();
    if (state->window) gtk_widget_destroy(state->window);
}
#endif

void onWindowDestroy(GtkWidget*, gpointer data) {
    auto* state = static_cast<std::shared_ptr<ShellState>*>(data)->get();
    state->alive.store(false);
    state->window = nullptr;
    state->view = nullptr;
    gtk_main_quit();
}

// A termination request (logout, kill) closes the window like the user would,
// so the shut-down step still runs.
gboolean onTerminate(gpointer data) {
    auto* state = static_cast<std::shared_ptr<ShellState>*>(data)->get();
    if (state->window) gtk_widget_destroy(state->window);
    return G_SOURCE_CONTINUE;
}

}  // namespace

ov::Status run(const Options& options) {
    if (!gtk_init_check(nullptr, nullptr)) return ov::Error("无法初始化图形界面（没有可用的显示）");
    if (!options.assets) return ov::Error("缺少页面资源");

    static Logger fallbackLogger;
    Logger& logger = options.logger ? *options.logger : fallbackLogger;
    // Owned by the signal handlers for the life of the process: late replies and
    // events check `alive` instead of touching freed objects.
    auto* holder = new std::shared_ptr<ShellState>(std::make_shared<ShellState>());
    std::shared_ptr<ShellState> state = *holder;
    state->options = &options;
    state->logger = &logger;
    ui::bindToCurrentThread();

    // Set before the web process starts, which inherits it: every drawing
    // worker compiles pdf.js for itself, and JavaScriptCore's top tier spent
    // more time compiling it than it won back (imports ran 10-15% faster
    // without it). A value already in the environment is kept.
    g_setenv("JSC_useFTLJIT", "false", FALSE);
    WebKitWebContext* web = webkit_web_context_new();
    // One page that never navigates: without the resource and page caches,
    // the decoded bitmaps of images the page has let go of (previews, print
    // copies, invoice pages of a cleared batch) leave the web process at once
    // instead of staying cached for a revisit that never comes.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, kScheme, onSchemeRequest, holder, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<std::string> names;
    for (const auto& [name, fn] : options.methods) names.push_back(name);
    WebKitUserScript* script =
        webkit_user_script_new(bridgeScript(names).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
#if OV_TEST_BUILD
    // The end-to-end tests reach parts of the page that no bound method shows
    // (the full-size output sheets) through this object, which the page fills.
    WebKitUserScript* hooks = webkit_user_script_new(
        "Object.defineProperty(window, '__ovTestHooks', { value: {}, enumerable: false });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hooks);
    webkit_user_script_unref(hooks);
#endif
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(onScriptMessage), holder);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);

    bool automated = false;
#if OV_TEST_BUILD
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(onAutomationStarted), holder);
    automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, OV_TEST_BUILD ? TRUE : FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, OV_TEST_BUILD ? TRUE : FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // The page is a document (rows and sheet images), not an animation. On a
    // machine whose OpenGL is a software renderer (virtual desktops, remote
    // sessions) GPU compositing and the canvases drawn through it took two
    // fifths of the web process's CPU during an import; painting on the CPU
    // leaves those cores to the page's workers.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                              "settings", settings, "is-controlled-by-automation",
                                              automated ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    state->view = view;

    // Platform-specific: WebKitGTK shows a non-opaque background only on a
    // compositing RGBA visual; the page paints over it from the first frame.
    GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon_name(GTK_WINDOW(window), "invoice-print");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), holder);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), holder);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), holder);
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroy), holder);
#if OV_TEST_BUILD
    g_signal_connect(view, "close", G_CALLBACK(onViewClose), holder);
#endif

    state->context = std::make_unique<GtkContext>(state, logger);
    std::promise<void> started;
    state->started = started.get_future().share();
    std::thread startup([&options, state, started = std::move(started)]() mutable {
        if (options.onStartup) options.onStartup(*state->context);
        started.set_value();
    });

    g_unix_signal_add(SIGTERM, onTerminate, holder);
    g_unix_signal_add(SIGINT, onTerminate, holder);

    webkit_web_view_load_uri(view, kStartUrl);
    gtk_widget_show_all(window);
    gtk_main();

    startup.join();
    if (options.onShutdown) options.onShutdown();
    g_object_unref(content);
    g_object_unref(web);
    return std::nullopt;
}

}  // namespace shell
