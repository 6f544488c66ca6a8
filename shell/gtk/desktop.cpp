// The window's place on the desktop and the desktop's own services: always on
// top, showing a saved file in the file manager, the documents folder.
#include <memory>
#include <string>
#include <vector>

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

}  // namespace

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

}  // namespace shell::gtk
