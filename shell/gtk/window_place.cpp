#include "shell/gtk/window_place.h"

#include <glib/gstdio.h>

namespace shell::gtk {

namespace {

constexpr const char* kGroup = "Window";
constexpr goffset kMaxFileBytes = 64 * 1024;
constexpr int kMaxSide = 20000;

// A place fits when the window's top-left corner and its title-bar band lie
// on one monitor's work area, so the user can always reach it to move it.
bool fitsAMonitor(const WindowPlace& place) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        const bool inside = place.x >= area.x && place.y >= area.y && place.x + 100 <= area.x + area.width &&
                            place.y + 40 <= area.y + area.height;
        if (inside && place.width <= area.width && place.height <= area.height) return true;
    }
    return false;
}

gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* place = static_cast<WindowPlace*>(data);
    if (place->maximized) return FALSE;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_get_size(window, &place->width, &place->height);
    gtk_window_get_position(window, &place->x, &place->y);
    place->known = true;
    return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* place = static_cast<WindowPlace*>(data);
    place->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

}  // namespace

void restoreWindowPlace(GtkWindow* window, const std::string& file, int minWidth, int minHeight) {
    if (file.empty()) return;
    GStatBuf st;
    if (g_stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) return;
    GKeyFile* keys = g_key_file_new();
    WindowPlace place;
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* error = nullptr;
        auto read = [&](const char* key) {
            const int value = g_key_file_get_integer(keys, kGroup, key, &error);
            if (error) {
                g_clear_error(&error);
                place.known = false;
                return 0;
            }
            return value;
        };
        place.known = true;
        place.x = read("x");
        place.y = read("y");
        place.width = read("width");
        place.height = read("height");
        place.maximized = g_key_file_get_boolean(keys, kGroup, "maximized", nullptr);
    }
    g_key_file_free(keys);
    if (!place.known || place.width < minWidth || place.height < minHeight || place.width > kMaxSide ||
        place.height > kMaxSide || !fitsAMonitor(place))
        return;
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_set_default_size(window, place.width, place.height);
    gtk_window_move(window, place.x, place.y);
    if (place.maximized) gtk_window_maximize(window);
}

void followWindowPlace(GtkWindow* window, WindowPlace* place) {
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), place);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), place);
}

void saveWindowPlace(const WindowPlace& place, const std::string& file) {
    if (file.empty() || !place.known) return;
    gchar* dir = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    GKeyFile* keys = g_key_file_new();
    g_key_file_set_integer(keys, kGroup, "x", place.x);
    g_key_file_set_integer(keys, kGroup, "y", place.y);
    g_key_file_set_integer(keys, kGroup, "width", place.width);
    g_key_file_set_integer(keys, kGroup, "height", place.height);
    g_key_file_set_boolean(keys, kGroup, "maximized", place.maximized);
    // Written through a file beside it and renamed (g_file_set_contents).
    g_key_file_save_to_file(keys, file.c_str(), nullptr);
    g_key_file_free(keys);
}

}  // namespace shell::gtk
