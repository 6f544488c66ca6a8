#pragma once
// The window's size and place kept between starts, in the key file the app
// names (Options::windowPlaceFile), in the same form as the GTK build's:
// a [Window] group with x, y, width, height and maximized. Restored when it
// still fits on a monitor's work area, else the window opens at its default
// size, centred.

#include <optional>
#include <string>
#include <string_view>

#include "shell/window_place.h"

namespace shell::win {

using shell::WindowPlace;

// The place a key file's text holds (at most 64 KB read; unknown keys and
// lines passed over), or nothing when one of its numbers is missing.
std::optional<WindowPlace> parseWindowPlace(std::string_view text);
std::string windowPlaceText(const WindowPlace& place);

// Reads `file`; nothing when it is absent, too large or incomplete.
std::optional<WindowPlace> readWindowPlace(const std::string& file);
// Writes `place` to `file` (through a file beside it, then moved over it).
void saveWindowPlace(const WindowPlace& place, const std::string& file);

}  // namespace shell::win
