// The update-check and wish endpoints and the pending update, against a
// loopback server.
#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/loopback_support.h"

namespace {

using auth::APIClient;
using auth::Json;
using ::testing::StartsWith;

class EndpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            srv_.record(req);
            std::lock_guard<std::mutex> lock(mu_);
            res.status = status_;
            res.set_content(answer_, "application/json");
        };
        srv_.server.Post(APIClient::kUpdateCheckPath, handler);
        srv_.server.Post(APIClient::kWishSubmitPath, handler);
        srv_.start();
    }
    void TearDown() override { srv_.stop(); }

    void answer(int status, std::string body) {
        std::lock_guard<std::mutex> lock(mu_);
        status_ = status;
        answer_ = std::move(body);
    }
    std::unique_ptr<APIClient> client(const std::string& version = "26.6.12") {
        auth::ClientConfig cfg;
        cfg.ServerURL = srv_.url() + "/";
        cfg.CurrentVersion = version;
        return std::make_unique<APIClient>(cfg, std::chrono::milliseconds(2000));
    }
    std::string lastBody() {
        auto got = srv_.received();
        return got.empty() ? std::string("(nothing sent)") : got.back().body;
    }

    ovtest::LoopbackServer srv_;
    std::mutex mu_;
    int status_ = 200;
    std::string answer_ = "{}";
};

TEST_F(EndpointsTest, UpdateCheckSendsTheBodyInOrder) {
    auto c = client();
    ASSERT_TRUE(c->CheckAppUpdate("device-1", "linux", "amd64").ok());
    auto got = srv_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/api/v1/client/update/check");
    EXPECT_EQ(got[0].contentType, "application/json");
    EXPECT_EQ(got[0].body,
              R"({"deviceId":"device-1","productCode":"fp","currentVersion":"26.6.12","lastSeenPublishedAt":"",)"
              R"("platform":"linux","arch":"amd64","channel":"stable"})");
}

TEST(ResolveChannel, OnlyALowerCaseRcEndingIsBeta) {
    struct Case {
        std::string version;
        std::string channel;
    };
    const Case cases[] = {{"26.6.12", "stable"}, {"26.7.0-rc", "beta"}, {" 26.7.0-rc \n", "beta"}, {"-rc", "beta"},
                          {"26.7.0-RC", "stable"}, {"26.7.0-rc1", "stable"}, {"rc", "stable"}, {"", "stable"}};
    for (const auto& c : cases) EXPECT_EQ(auth::resolveChannel(c.version), c.channel) << "'" << c.version << "'";
}

TEST_F(EndpointsTest, ChannelIsSentFromTheConfiguredVersion) {
    ASSERT_TRUE(client("26.7.0-rc")->CheckAppUpdate("d", "linux", "amd64").ok());
    EXPECT_EQ(Json::parse(lastBody())["channel"], "beta");
    ASSERT_TRUE(client("26.7.0-rc1")->CheckAppUpdate("d", "linux", "amd64").ok());
    EXPECT_EQ(Json::parse(lastBody())["channel"], "stable");
}

TEST_F(EndpointsTest, UpdateCheckAnswerIsTrimmedAndMissingKeysAreZero) {
    answer(200, R"({"hasUpdate":true,"latestVersion":" 26.7.0 ","changelog":"\n修复若干问题\n",)"
                R"("downloadUrl":"  https://dl.example/pkg.zip  ","sha256":" ABCDEF01 ","publishedAt":" 2026-07-01T00:00:00Z ",)"
                R"("message":" 有新版本 ","unknown":[1,2]})");
    auto r = client()->CheckAppUpdate("d", "linux", "amd64");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(auth::toJson(*r).dump(),
              R"({"hasUpdate":true,"latestVersion":"26.7.0","forceUpdate":false,"changelog":"修复若干问题",)"
              R"("downloadUrl":"https://dl.example/pkg.zip","sha256":"ABCDEF01","publishedAt":"2026-07-01T00:00:00Z",)"
              R"("message":"有新版本"})");

    answer(204, "");
    r = client()->CheckAppUpdate("d", "linux", "amd64");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(auth::toJson(*r).dump(),
              R"({"hasUpdate":false,"latestVersion":"","forceUpdate":false,"changelog":"","downloadUrl":"",)"
              R"("sha256":"","publishedAt":"","message":""})");
}

TEST_F(EndpointsTest, UpdateCheckFailuresComeFromTheRequestLayer) {
    struct Case {
        int status;
        std::string body;
        std::string expectedPrefix;
    };
    const Case cases[] = {
        {400, R"({"error":" 设备未授权 "})", "设备未授权"},
        {200, "not json", "解析响应失败: "},
        {200, R"({"hasUpdate":"yes"})", "解析响应失败: "},
        {200, R"([true])", "解析响应失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer(c.status, c.body);
        auto r = client()->CheckAppUpdate("d", "linux", "amd64");
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().message(), StartsWith(c.expectedPrefix));
    }
}

TEST_F(EndpointsTest, PendingUpdateLife) {
    auto c = client();
    auto lookup = [&](const std::string& url) { return c->GetPendingUpdateByURL(url); };
    const std::string url = "https://dl.example/pkg.zip";

    auto none = lookup(url);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "更新信息已过期，请重新检查更新");

    // A found update is remembered: URL trimmed, digest trimmed and lower-cased.
    answer(200, R"({"hasUpdate":true,"latestVersion":" 26.7.0 ","downloadUrl":" )" + url + R"( ","sha256":" ABCDEF "})");
    auto found = c->CheckAppUpdate("d", "linux", "amd64");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->DownloadURL, url);
    c->RememberPendingUpdate(*found);
    auto info = lookup(url);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->DownloadURL, url);
    EXPECT_EQ(info->SHA256, "abcdef");
    EXPECT_EQ(info->Version, "26.7.0");

    auto changed = lookup(url + " ");
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message(), "更新信息已变更，请重新检查更新");

    // A failed check does not come to RememberPendingUpdate, so the record survives.
    answer(500, "");
    ASSERT_FALSE(c->CheckAppUpdate("d", "linux", "amd64").ok());
    EXPECT_TRUE(lookup(url).ok());

    // The copy handed out does not change when a later check replaces the record.
    auth::UpdateCheckResult next;
    next.HasUpdate = true;
    next.DownloadURL = "https://dl.example/next.zip";
    c->RememberPendingUpdate(next);
    EXPECT_EQ(info->DownloadURL, url);
    EXPECT_FALSE(lookup(url).ok());

    // A check that finds nothing clears the record.
    c->RememberPendingUpdate(auth::UpdateCheckResult{});
    auto cleared = lookup("https://dl.example/next.zip");
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error().message(), "更新信息已过期，请重新检查更新");
}

TEST_F(EndpointsTest, WishBodies) {
    struct Case {
        std::string feature;
        std::string phone;
        std::string body;
    };
    const Case cases[] = {
        {"  希望支持批量导出发票明细  ", "", R"({"deviceId":"d","productCode":"fp","feature":"希望支持批量导出发票明细"})"},
        {"一二三四五六七八九十", "   ", R"({"deviceId":"d","productCode":"fp","feature":"一二三四五六七八九十"})"},
        {"\u3000一二三四五六七八九十\u00A0", "", R"({"deviceId":"d","productCode":"fp","feature":"一二三四五六七八九十"})"},
        {"😀😁😂😃😄abcde", "", R"({"deviceId":"d","productCode":"fp","feature":"😀😁😂😃😄abcde"})"},
        {"一二三四五六七八九十", " 138 0000 0000 ",
         R"({"deviceId":"d","productCode":"fp","feature":"一二三四五六七八九十","phone":"138 0000 0000"})"},
    };
    auto c = client();
    for (const auto& w : cases) {
        SCOPED_TRACE(w.feature + "|" + w.phone);
        auto err = c->SubmitWish("d", w.feature, w.phone);
        ASSERT_FALSE(err) << err->message();
        EXPECT_EQ(srv_.received().back().path, "/api/v1/wish/submit");
        EXPECT_EQ(lastBody(), w.body);
    }
}

TEST_F(EndpointsTest, ShortWishesAreRefusedWithoutSending) {
    const std::string cases[] = {
        "  一二三四五六七八九  ",                       // nine characters plus spaces
        "😀😁😂😃😄abcd",  // nine code points, more than ten UTF-16 units
        "",
    };
    auto c = client();
    for (const auto& feature : cases) {
        auto err = c->SubmitWish("d", feature, "13800000000");
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), "期望功能至少需要10个字");
    }
    EXPECT_TRUE(srv_.received().empty());
}

TEST_F(EndpointsTest, AnySuccessAnswerAcceptsTheWish) {
    auto c = client();
    for (std::string body : {"not json at all", "", "{\"ok\":true}"}) {
        answer(200, body);
        auto err = c->SubmitWish("d", "一二三四五六七八九十", "");
        EXPECT_FALSE(err) << err->message();
    }
    answer(429, R"({"message":"提交过于频繁"})");
    auto err = c->SubmitWish("d", "一二三四五六七八九十", "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "提交过于频繁");
}

}  // namespace
