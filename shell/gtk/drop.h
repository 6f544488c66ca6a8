#pragma once
// Files dropped on the view, handed to the page's drop callback.

#include "shell/gtk/shell_state.h"

namespace shell::gtk {

// "drag-data-received" and "drag-drop" of the view; user is the window's
// state holder.
void onDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                        gpointer user);
gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user);

}  // namespace shell::gtk
