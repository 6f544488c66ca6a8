#pragma once
// The page's layout settings (layout mode, per-kind layouts, cut lines, the
// summary sheet) kept between runs in sheet_settings.json, beside the device
// state file. The host keeps the page's object as it is, bounded in size;
// the page checks each field when it reads them back.

#include <string>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"

namespace app {

// Larger than any settings object the page writes, small enough to read at once.
inline constexpr std::size_t kMaxSheetSettingsBytes = 16 * 1024;

// The kept object, or null when there is none or it cannot be used (damaged,
// too large, not an object): the page then starts from its defaults.
// Errors only for a directory that cannot be read at all.
ov::Result<nlohmann::ordered_json> loadSheetSettings(const std::string& dir);

// Replaces the kept settings in one step (a reader never sees half a file).
// Errors: "保存排版设置失败: …".
ov::Status saveSheetSettings(const std::string& dir, const nlohmann::ordered_json& settings);

}  // namespace app
