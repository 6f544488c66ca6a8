// The window's place on the desktop and the desktop's own services: always on
// top, showing a saved file in the file manager, the documents folder.
#include <string>

#include "shell/gtk/shell_state.h"
#include "shell/gtk/ui_thread.h"

namespace shell::gtk {

void GtkContext::setAlwaysOnTop(bool onTop) {
    auto state = state_;
    ui::invoke([state, onTop]() {
        if (isAlive(state)) gtk_window_set_keep_above(GTK_WINDOW(state->window), onTop ? TRUE : FALSE);
    });
}

namespace {

constexpr int kFileManagerTimeoutMs = 3000;

// The file's URI as FileManager1 takes it; "" when the path cannot be one.
std::string fileUri(const std::string& path) {
    gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    g_free(absolute);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

GVariant* showItemsArgs(const std::string& uri) {
    const gchar* items[] = {uri.c_str(), nullptr};
    return g_variant_new("(^ass)", items, "");
}

void onShowItemsDone(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
}

}  // namespace

// Platform-specific: the freedesktop FileManager1 interface selects the file.
// Without a file manager on the bus nothing else is started: xdg-open on a
// folder then opens whatever claims directories, often a browser, and on
// another folder than the one asked for.
void GtkContext::revealFile(const std::string& path) {
    ui::invoke([path]() {
        const std::string uri = fileUri(path);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus && !uri.empty())
            g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1", "ShowItems", showItemsArgs(uri), nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kFileManagerTimeoutMs, nullptr, onShowItemsDone,
                                   nullptr);
        if (bus) g_object_unref(bus);
    });
}

// GDBus connections are safe to use from any thread.
ov::Status GtkContext::showInFileManager(const std::string& path) {
    const std::string uri = fileUri(path);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus || uri.empty()) {
        if (bus) g_object_unref(bus);
        return ov::Error("没有可用的文件管理器");
    }
    // Started on demand where the desktop installs one as a D-Bus service.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems", showItemsArgs(uri),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
                                                  &error);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return std::nullopt;
    }
    logger().info(std::string("文件管理器未响应: ") + (error ? error->message : ""));
    g_clear_error(&error);
    return ov::Error("没有可用的文件管理器");
}

ov::Status GtkContext::openWithDefaultApp(const std::string& path) {
    const std::string uri = fileUri(path);
    if (uri.empty()) return ov::Error("文件路径无效");
    GError* error = nullptr;
    // GIO finds the program for the type and starts it by its argument
    // vector (no shell), not waited for.
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    const std::string cause = error ? error->message : "";
    g_clear_error(&error);
    logger().info("打开文件失败: " + cause);
    return ov::Error("没有可打开此文件的程序");
}

// GLib reads $XDG_CONFIG_HOME/user-dirs.dirs once and guards that with its
// own lock, so this is safe from any thread.
std::string GtkContext::documentsDir() {
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return dir ? std::string(dir) : std::string();
}

}  // namespace shell::gtk
