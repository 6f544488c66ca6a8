#pragma once
// The app:// scheme the page is served from, and the view's navigation policy.

#include "shell/gtk/shell_state.h"

namespace shell::gtk {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kStartUrl = "app://localhost/";

// The scheme's handler; data is the window's state holder.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);

// "decide-policy" of the view: only the app's own pages are ever shown.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

}  // namespace shell::gtk
