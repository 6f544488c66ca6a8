#pragma once
// Files opened from the command line, or handed over by a later start of the
// program (single_instance.h), reaching the window and its page.

#include <memory>

#include "shell/win/shell_state.h"
#include "shell/win/single_instance.h"

namespace shell::win {

// On the UI thread: brings the window to the front and hands the paths to
// the page as a drop, or keeps them until the page has loaded.
void openInWindow(const std::shared_ptr<ShellState>& state, const OpenRequest& request);

// Paths that arrived before the page had loaded go to it once it has.
void watchPageLoads(const std::shared_ptr<ShellState>& state);

}  // namespace shell::win
