#pragma once
// The view's web process dying (a crash, or ended for its memory).

#include <webkit2/webkit2.h>

#include "shell/logger.h"

namespace shell::gtk {

// Loads the page again when the view's web process dies, with the reason in
// its address ("?reload=crashed" or "?reload=memory"), so the page can say
// what happened and offer the list the host kept. A page that dies again and
// again is loaded at most three times a minute.
void watchWebProcess(WebKitWebView* view, Logger& logger);

}  // namespace shell::gtk
