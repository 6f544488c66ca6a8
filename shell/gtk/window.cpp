// GTK 3 + WebKitGTK 4.1 backend of the shell: builds the window and the web
// view, wires the pieces each in a file of its own (bridge.cpp, scheme.cpp,
// drop.cpp, dialogs.cpp, print_handoff.cpp, desktop.cpp) and runs the loop.
//
// Threading: the UI thread owns every GTK and WebKit object. Bound calls run
// on threads of their own; anything they hand back is queued onto the UI
// thread through ui::invoke (one place, see ui_thread.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/drop.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/open_in_window.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/ui_thread.h"
#include "shell/gtk/web_process.h"
#include "shell/gtk/window_place.h"
#include "shell/shell.h"

namespace shell {

namespace {

using gtk::ShellState;

// Automation (test builds only): WebDriver sessions drive this window's view.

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
    static Logger fallbackLogger;
    Logger& logger = options.logger ? *options.logger : fallbackLogger;

    // Before anything is shown: a window already open for this user,
    // display and configuration takes the files, and this start ends.
    auto instance = std::make_unique<gtk::SingleInstance>(gtk::SingleInstance::keyName(), logger);
    const auto claim = instance->claim(gtk::requestOfThisStart(options.openPaths));
    if (claim == gtk::SingleInstance::Claim::HandedOver) return std::nullopt;
    if (claim == gtk::SingleInstance::Claim::Alone) instance.reset();

    // Platform-specific: the window's class (X11) and application id
    // (Wayland) name the desktop entry, however the program was started.
    // GDK reads it while it initialises.
    g_set_prgname("omvex-invoice-print");
    if (!gtk_init_check(nullptr, nullptr)) return ov::Error("无法初始化图形界面（没有可用的显示）");
    if (!options.assets) return ov::Error("缺少页面资源");
    // Owned by the signal handlers for the life of the process: late replies and
    // events check `alive` instead of touching freed objects.
    auto* holder = new std::shared_ptr<ShellState>(std::make_shared<ShellState>());
    std::shared_ptr<ShellState> state = *holder;
    state->options = &options;
    state->logger = &logger;
    state->pendingOpen = options.openPaths;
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
    webkit_web_context_register_uri_scheme(web, gtk::kScheme, gtk::onSchemeRequest, holder, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, gtk::kScheme);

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
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + gtk::kBridgeHandler).c_str(),
                     G_CALLBACK(gtk::onScriptMessage), holder);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, gtk::kBridgeHandler, nullptr);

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
    gtk_window_set_icon_name(GTK_WINDOW(window), "omvex-invoice-print");
    gtk::restoreWindowPlace(GTK_WINDOW(window), options.windowPlaceFile, options.minWidth, options.minHeight);
    // Lives past the window: written once the loop has ended.
    static gtk::WindowPlace place;
    gtk::followWindowPlace(GTK_WINDOW(window), &place);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(gtk::onDecidePolicy), holder);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(gtk::onDragDataReceived), holder);
    g_signal_connect(view, "drag-drop", G_CALLBACK(gtk::onDragDrop), holder);
    g_signal_connect(view, "load-changed", G_CALLBACK(gtk::onLoadChanged), holder);
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroy), holder);
    gtk::watchWebProcess(view, logger);
#if OV_TEST_BUILD
    g_signal_connect(view, "close", G_CALLBACK(onViewClose), holder);
#endif

    state->context = std::make_unique<gtk::GtkContext>(state, logger);
    std::promise<void> started;
    state->started = started.get_future().share();
    std::thread startup([&options, state, started = std::move(started)]() mutable {
        if (options.onStartup) options.onStartup(*state->context);
        started.set_value();
    });

    g_unix_signal_add(SIGTERM, onTerminate, holder);
    g_unix_signal_add(SIGINT, onTerminate, holder);

    if (instance) {
        state->instance = std::move(instance);
        state->instance->serve([state](gtk::OpenRequest request) {
            ui::post([state, request = std::move(request)]() { gtk::openInWindow(state, request); });
        });
    }

    webkit_web_view_load_uri(view, gtk::kStartUrl);
    gtk_widget_show_all(window);
    gtk_main();
    // Later starts open a window of their own from here on.
    if (state->instance) state->instance->release();

    gtk::saveWindowPlace(place, options.windowPlaceFile);
    startup.join();
    if (options.onShutdown) options.onShutdown();
    g_object_unref(content);
    g_object_unref(web);
    return std::nullopt;
}

}  // namespace shell
