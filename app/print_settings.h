#pragma once
// The settings of the last print that went out (printer, copies, two-sided,
// page range, the printer's own options), kept in print_settings.ini beside
// the device state file, so the next print dialog opens with them and 直接打印
// prints with them. The text is the print backend's own (GTK writes a key
// file); the host keeps it as it is, bounded in size.

#include <string>

#include "clientlib/auth/error.h"

namespace app {

inline constexpr std::size_t kMaxPrintSettingsBytes = 64 * 1024;

// The kept text, or "" when there is none or it cannot be used (too large,
// not a regular file).
std::string loadPrintSettings(const std::string& dir);

// Replaces the kept settings in one step (a reader never sees half a file).
// Errors: "保存打印设置失败: …".
ov::Status savePrintSettings(const std::string& dir, const std::string& text);

}  // namespace app
