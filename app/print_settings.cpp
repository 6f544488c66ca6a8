#include "app/print_settings.h"

#include <filesystem>

#include "clientlib/auth/local_files.h"
#include "clientlib/auth/fs_path.h"

namespace app {

namespace {

constexpr const char* kFileName = "print_settings.ini";

std::string settingsPath(const std::string& dir) { return auth::textOf(auth::pathOf(dir) / kFileName); }

}  // namespace

std::string loadPrintSettings(const std::string& dir) {
    const std::string path = settingsPath(dir);
    std::error_code ec;
    if (dir.empty() || !std::filesystem::exists(auth::pathOf(path), ec)) return {};
    auto bytes = auth::readRegularFile(path, kMaxPrintSettingsBytes);
    return bytes ? *bytes : std::string();
}

ov::Status savePrintSettings(const std::string& dir, const std::string& text) {
    constexpr const char* kStep = "保存打印设置失败";
    if (dir.empty()) return ov::Error::wrap(kStep, "没有配置目录");
    if (text.size() > kMaxPrintSettingsBytes) return ov::Error::wrap(kStep, "设置过大");
    if (auto err = auth::makeDirs(dir)) return ov::Error::wrap(kStep, *err);
    if (auto err = auth::writeFileAtomically(settingsPath(dir), text)) return ov::Error::wrap(kStep, *err);
    return std::nullopt;
}

}  // namespace app
