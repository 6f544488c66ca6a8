// Files dropped on the window: WebKitGTK shows the page a text/uri-list
// drag; the paths are taken from the view's drag data and handed to the page's
// drop callback.
#include <string>

#include "shell/gtk/drop.h"
#include "shell/gtk/ui_thread.h"
#include "shell/path_text.h"

namespace shell::gtk {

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

}  // namespace shell::gtk
