#include "app/sheet_settings.h"

#include <cerrno>
#include <filesystem>

#include "clientlib/auth/local_files.h"
#include "clientlib/auth/fs_path.h"

namespace app {

namespace {

constexpr const char* kFileName = "sheet_settings.json";

std::string settingsPath(const std::string& dir) { return auth::textOf(auth::pathOf(dir) / kFileName); }

}  // namespace

ov::Result<nlohmann::ordered_json> loadSheetSettings(const std::string& dir) {
    const std::string path = settingsPath(dir);
    std::error_code ec;
    if (!std::filesystem::exists(auth::pathOf(path), ec)) return nlohmann::ordered_json(nullptr);
    auto bytes = auth::readRegularFile(path, kMaxSheetSettingsBytes);
    // A file that is too large or not a file is left alone and not used.
    if (!bytes) return nlohmann::ordered_json(nullptr);
    auto json = nlohmann::ordered_json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return nlohmann::ordered_json(nullptr);
    return json;
}

ov::Status saveSheetSettings(const std::string& dir, const nlohmann::ordered_json& settings) {
    constexpr const char* kStep = "保存排版设置失败";
    if (!settings.is_object()) return ov::Error::wrap(kStep, "设置应为对象");
    std::string text;
    try {
        text = settings.dump(2);
    } catch (const std::exception& e) {
        return ov::Error::wrap(kStep, e.what());
    }
    if (text.size() > kMaxSheetSettingsBytes) return ov::Error::wrap(kStep, "设置过大");
    if (auto err = auth::makeDirs(dir)) return ov::Error::wrap(kStep, *err);
    if (auto err = auth::writeFileAtomically(settingsPath(dir), text)) return ov::Error::wrap(kStep, *err);
    return std::nullopt;
}

}  // namespace app
