#pragma once
// The window's size and place kept between starts, in a small key file the
// app names (Options::windowPlaceFile): restored when it still fits on a
// monitor of this display, else the window opens at its default size, centred.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/window_place.h"

namespace shell::gtk {

using shell::WindowPlace;

// Reads `file` (at most 64 KB; anything else is passed over) and, when the
// place fits a monitor's work area, gives it to `window` before it is shown.
void restoreWindowPlace(GtkWindow* window, const std::string& file, int minWidth, int minHeight);

// Follows the window's size and place (left as they were while maximized)
// into `place`, which the caller keeps alive as long as the window.
void followWindowPlace(GtkWindow* window, WindowPlace* place);

// Writes `place` to `file` (replaced atomically); nothing when it is unknown.
void saveWindowPlace(const WindowPlace& place, const std::string& file);

}  // namespace shell::gtk
