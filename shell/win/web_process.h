#pragma once
// The web view's processes dying: the page is loaded again (as the GTK
// build does; without it the view stays blank, and the user's list with it),
// at most three times a minute; when the runtime's own browser process is
// gone the view cannot come back, and the window says so and closes.

#include <memory>

#include "shell/win/shell_state.h"

namespace shell::win {

void watchWebProcess(const std::shared_ptr<ShellState>& state);

}  // namespace shell::win
