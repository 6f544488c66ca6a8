#pragma once
// The page bridge's message handler (window.App calls and the on-top switch).

#include "shell/gtk/shell_state.h"

namespace shell::gtk {

constexpr const char* kBridgeHandler = "ovBridge";

// "script-message-with-reply-received" of the bridge handler; data is the
// window's state holder.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace shell::gtk
