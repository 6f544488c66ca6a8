// The update check and the feature wish as the page calls them.
#include "app/app.h"
#include "build_config.h"

ov::Result<auth::UpdateCheckResult> App::CheckAppUpdate() {
    auto* client = authClient();
    if (!client) return ov::Error("应用上下文未初始化");
    auto state = client->loadOrCreateAuthState();
    if (!state) return ov::Error::wrap("读取授权状态失败", state.error());
    // Platform-specific: the build's own system and architecture ("linux",
    // "amd64", …) where the Windows build reports "windows".
    auto result = client->CheckAppUpdate(state->DeviceID, OV_PLATFORM, OV_ARCH);
    if (!result) return result.error();
    client->RememberPendingUpdate(*result);
    return result;
}

ov::Status App::SubmitWish(const std::string& feature, const std::string& phone) {
    auto* client = authClient();
    if (!client) return ov::Error("应用上下文未初始化");
    auto state = client->loadOrCreateAuthState();
    if (!state) return ov::Error::wrap("读取授权状态失败", state.error());
    return client->SubmitWish(state->DeviceID, feature, phone);
}
