#pragma once
// Files opened from the command line, or handed over by a later start of the
// program (single_instance.h), reaching the window and its page.

#include "shell/gtk/shell_state.h"
#include "shell/gtk/single_instance.h"

namespace shell::gtk {

// On the UI thread: raises the window and hands the paths to the page as a
// drop (window.__ovShellOpen), or keeps them until the page has loaded.
void openInWindow(const std::shared_ptr<ShellState>& state, const OpenRequest& request);

// "load-changed" of the view: paths that arrived before the page had loaded
// go to it now. data is the window's state holder.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);

}  // namespace shell::gtk
