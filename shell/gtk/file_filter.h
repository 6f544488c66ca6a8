#pragma once
// The open dialog's file-type filters.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// A glob that matches `pattern` in any letter case: each ASCII letter
// outside a bracket expression becomes a bracket of both cases
// ("*.pdf" -> "*.[pP][dD][fF]"); brackets and escapes are kept as they are.
std::string caseInsensitiveGlob(std::string_view pattern);

// A new filter (floating reference) with the display name and the ";"-separated
// patterns of `filter`, each matching in any letter case.
//
// Platform-specific: the Windows dialog matches its patterns in any case; GTK 3
// matches them as written and would hide "A.PDF" or "IMG_0001.JPG", which the
// file bridge accepts. A glob of both cases is used rather than a custom
// filter function, because native (portal) dialogs only carry patterns.
GtkFileFilter* newFileFilter(const FileFilter& filter);

}  // namespace shell
