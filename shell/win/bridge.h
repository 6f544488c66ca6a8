#pragma once
// The page bridge on chrome.webview: the script (bridge.js) added before any
// page script runs, the page's messages (bridge_messages.h) taken on the UI
// thread and each bound call run on a thread of its own, its reply queued
// back; events and handed-over files posted to the page.

#include <memory>
#include <string>
#include <vector>

#include "shell/win/shell_state.h"

namespace shell::win {

// bridge.js with the bound methods' names in place of its marked list.
std::string bridgeScript(const std::vector<std::string>& methodNames);

void installBridge(const std::shared_ptr<ShellState>& state);

}  // namespace shell::win
