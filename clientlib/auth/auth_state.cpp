// The per-user state file auth_state.json and the device identity it holds.
#include <cerrno>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/text.h"

namespace auth {
namespace {

constexpr const char* kStateFileName = "auth_state.json";
constexpr const char* kBackupSuffix = ".bak";

enum class Decoded { Record, Damaged };

// Decodes the state file's content. Blank content and the literal null give
// an empty record. A byte-order mark makes the file damaged: the JSON reader
// would skip it, but the file is meant to be plain UTF-8 JSON.
Decoded decodeAuthState(const std::string& content, AuthState& state) {
    state = AuthState{};
    if (trimSpace(content).empty()) return Decoded::Record;
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) return Decoded::Damaged;
    Json doc = Json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Decoded::Damaged;
    if (doc.is_null()) return Decoded::Record;
    if (!doc.is_object()) return Decoded::Damaged;
    auto it = doc.find("deviceId");
    if (it == doc.end() || it->is_null()) return Decoded::Record;
    if (!it->is_string()) return Decoded::Damaged;
    state.DeviceID = it->get<std::string>();
    return Decoded::Record;
}

}  // namespace

ov::Result<std::string> randomDeviceID() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Never fall back to a weaker source: the identity must not be guessable.
        unsigned long code = ERR_get_error();
        char text[256] = "安全随机源不可用";
        if (code != 0) ERR_error_string_n(code, text, sizeof text);
        return ov::Error::wrap("生成设备标识失败", std::string(text));
    }
    return "device-" + hexOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

ov::Result<std::string> APIClient::AuthStatePath() {
    auto base = userConfigDir();
    if (!base) return ov::Error::wrap("读取系统配置目录失败", base.error());
    std::string dir = textOf(pathOf(*base) / pathOf(cfg_.ConfigDir));
    if (auto err = makeDirs(dir)) return ov::Error::wrap("创建授权目录失败", *err);
    return textOf(pathOf(dir) / kStateFileName);
}

ov::Status APIClient::saveAuthState(const AuthState& state) {
    auto path = AuthStatePath();
    if (!path) return path.error();
    std::string text;
    try {
        text = Json{{"deviceId", state.DeviceID}}.dump(2);  // indented, no line break at the end
    } catch (const std::exception& e) {
        return ov::Error::wrap("序列化授权状态失败", e.what());
    }
    return writeWholeFile(*path, text, 0644);
}

ov::Result<AuthState> APIClient::loadOrCreateAuthState() {
    auto path = AuthStatePath();
    if (!path) return path.error();

    // Only the first uses race (each may find no file and make an identity);
    // every later call just reads, so holding the lock throughout costs little.
    // The state directory is locked between processes, so that two starting
    // for the very first time at once cannot each make a different identity.
    std::lock_guard<std::mutex> guard(authStateMu_);
    DirLock dirLock(textOf(pathOf(*path).parent_path()));

    int readErr = 0;
    auto content = readWholeFile(*path, &readErr);
    if (!content) {
        if (readErr != ENOENT) return ov::Error::wrap("读取授权文件失败", content.error());
        auto id = randomDeviceID();
        if (!id) return id.error();
        AuthState fresh{*id};
        if (auto err = saveAuthState(fresh)) return *err;
        return fresh;
    }

    AuthState state;
    if (decodeAuthState(*content, state) == Decoded::Damaged) {
        // Kept for whoever wants to see what was there; failing to keep it
        // must not stop the repair.
        (void)writeWholeFile(*path + kBackupSuffix, *content, 0644);
        auto id = randomDeviceID();
        if (!id) return ov::Error::wrap("重建授权文件失败", id.error());
        AuthState fresh{*id};
        if (auto err = saveAuthState(fresh)) return ov::Error::wrap("重建授权文件失败", *err);
        return fresh;
    }

    if (trimSpace(state.DeviceID).empty()) {
        auto id = randomDeviceID();
        if (!id) return id.error();
        state.DeviceID = *id;
        if (auto err = saveAuthState(state)) return *err;
    }
    // A present identity is returned exactly as read, surrounding blanks included.
    return state;
}

}  // namespace auth
