#pragma once
// The page's origin: the embedded assets and the source route answered
// through WebResourceRequested on one fixed virtual origin (never a folder
// mapping), and the navigation policy that keeps the view on it.

#include <memory>

#include "shell/win/shell_state.h"

namespace shell::win {

// A host name under the reserved ".invalid" domain: were a request ever to
// pass the handler, no network could answer it.
inline constexpr const char* kOrigin = "https://app.invoice-print.invalid";

void installScheme(const std::shared_ptr<ShellState>& state);

}  // namespace shell::win
