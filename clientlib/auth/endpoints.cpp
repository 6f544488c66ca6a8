// The update-check and wish endpoints, the channel rule and the pending update.
#include "clientlib/auth/api_client.h"
#include "clientlib/auth/text.h"

namespace auth {

std::string resolveChannel(const std::string& version) {
    std::string v = trimSpace(version);
    static constexpr std::string_view kBetaSuffix = "-rc";
    bool beta = v.size() >= kBetaSuffix.size() && v.compare(v.size() - kBetaSuffix.size(), kBetaSuffix.size(), kBetaSuffix) == 0;
    return beta ? "beta" : "stable";
}

ov::Result<UpdateCheckResult> APIClient::CheckAppUpdate(const std::string& deviceId, const std::string& platform,
                                                        const std::string& arch) {
    Json body;  // ordered: the server sees the keys in this order
    body["deviceId"] = deviceId;
    body["productCode"] = cfg_.ProductCode;
    body["currentVersion"] = cfg_.CurrentVersion;
    body["lastSeenPublishedAt"] = "";
    body["platform"] = platform;
    body["arch"] = arch;
    body["channel"] = resolveChannel(cfg_.CurrentVersion);

    Json answer;
    if (auto err = requestJSONWithContext("POST", kUpdateCheckPath, &body, &answer)) return *err;
    UpdateCheckResult result;
    if (auto err = fromJson(answer, result)) return ov::Error::wrap("解析响应失败", *err);
    for (std::string* text : {&result.LatestVersion, &result.Changelog, &result.DownloadURL, &result.SHA256,
                              &result.PublishedAt, &result.Message}) {
        *text = trimSpace(*text);
    }
    return result;
}

ov::Status APIClient::SubmitWish(const std::string& deviceId, const std::string& feature, const std::string& phone) {
    std::string wish = trimSpace(feature);
    // Counted in code points: an emoji is one character to the user, although
    // the page (UTF-16) sees two units.
    if (codePointCount(wish) < kMinWishCodePoints) return ov::Error("期望功能至少需要10个字");
    std::string phoneText = trimSpace(phone);

    Json body;
    body["deviceId"] = deviceId;
    body["productCode"] = cfg_.ProductCode;
    body["feature"] = wish;
    if (!phoneText.empty()) body["phone"] = phoneText;
    // Any success answer will do; its content is not looked at.
    return requestJSONWithContext("POST", kWishSubmitPath, &body, nullptr);
}

void APIClient::RememberPendingUpdate(const UpdateCheckResult& result) {
    std::lock_guard<std::mutex> guard(pendingUpdateMu_);
    if (!result.HasUpdate) {
        pendingUpdate_.reset();
        return;
    }
    pendingUpdate_ = updateInfo{trimSpace(result.DownloadURL), toLowerASCII(trimSpace(result.SHA256)),
                                trimSpace(result.LatestVersion)};
}

ov::Result<updateInfo> APIClient::GetPendingUpdateByURL(const std::string& url) {
    std::lock_guard<std::mutex> guard(pendingUpdateMu_);
    if (!pendingUpdate_) return ov::Error("更新信息已过期，请重新检查更新");
    // The caller's URL is compared as given: a changed text means a changed update.
    if (trimSpace(pendingUpdate_->DownloadURL) != url) return ov::Error("更新信息已变更，请重新检查更新");
    return *pendingUpdate_;  // a copy: later checks cannot change what the caller holds
}

}  // namespace auth
