// CheckAppUpdate and SubmitWish as the page calls them: the state file's
// errors get their prefix, and a check's answer becomes the pending update.
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>

#include "app/app.h"
#include "app/fake_context.h"
#include "build_config.h"
#include "clientlib/file_size_limit_posix.h"
#include "clientlib/loopback_support.h"
#include "clientlib/system_text.h"

namespace {

namespace fs = std::filesystem;
using auth::Json;

class EndpointMethodsTest : public ::testing::Test {
protected:
    void SetUp() override { app_.startup(ctx_); }

    fs::path dir() const { return tmp_.path() / "ov_auth"; }
    fs::path file() const { return dir() / "auth_state.json"; }

    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome home_{tmp_.str()};
    ovtest::FakeContext ctx_;
    App app_;
};

TEST(EndpointMethodsWithoutStartup, NeedTheClient) {
    App app;
    auto check = app.CheckAppUpdate();
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().message(), "应用上下文未初始化");
    auto wish = app.SubmitWish("一二三四五六七八九十", "");
    ASSERT_TRUE(wish);
    EXPECT_EQ(wish->message(), "应用上下文未初始化");
}

TEST_F(EndpointMethodsTest, StateFileFailuresThroughTheBoundMethods) {
    // File modes stop every user but root, so the files are made unwritable
    // by means that hold for any user.
    std::optional<ovtest::ScopedFileSizeLimit> sizeLimit;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> expected;
    };
    const Case cases[] = {
        {"file that must be made cannot be written",
         [&] {
             fs::create_directories(dir());
             fs::create_symlink(tmp_.path() / "nowhere" / "state", file());
         },
         [&] { return "读取授权状态失败: " + ovtest::systemText("文件不存在", "open", file().string(), "No such file or directory"); }},
        {"damaged file cannot be rewritten",
         [&] {
             fs::create_directories(dir());
             ovtest::writeFileBytes(file(), "not JSON");
             sizeLimit.emplace(16);  // the backup fits, the new record does not
         },
         [&] { return "读取授权状态失败: 重建授权文件失败: " + ovtest::systemText("文件过大", "write", file().string(), "File too large"); }},
        {"file cannot be read",
         [&] { fs::create_directories(file()); },
         [&] { return "读取授权状态失败: 读取授权文件失败: " + ovtest::systemText("是文件夹，不是文件", "read", file().string(), "Is a directory"); }},
    };
    auto methods = app_.boundMethods();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        c.arrange();
        auto check = methods.at("CheckAppUpdate")(Json::array());
        auto wish = methods.at("SubmitWish")(Json::array({"一二三四五六七八九十", ""}));
        sizeLimit.reset();
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.error().message(), c.expected());
        ASSERT_FALSE(wish.ok());
        EXPECT_EQ(wish.error().message(), c.expected());
    }
}

// The App's client talks to the build's own base URL. When that loopback
// port is free, a server there shows the whole path from bound method to
// wire and back.
class EndpointMethodsOnBuildURLTest : public EndpointMethodsTest {
protected:
    void SetUp() override {
        std::string base = OV_API_BASE_URL;
        const std::string prefix = "http://127.0.0.1:";
        if (base.rfind(prefix, 0) != 0) GTEST_SKIP() << "base URL is not a loopback http address: " << base;
        int port = std::stoi(base.substr(prefix.size()));
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            srv_.record(req);
            res.set_content(answer_, "application/json");
        };
        srv_.server.Post(auth::APIClient::kUpdateCheckPath, handler);
        srv_.server.Post(auth::APIClient::kWishSubmitPath, handler);
        // The App's client outlives TearDown and would hold a kept-alive
        // connection that stop() waits out; one request per connection.
        srv_.server.set_keep_alive_max_count(1);
        if (!srv_.startOn(port)) GTEST_SKIP() << "port " << port << " is in use";
        EndpointMethodsTest::SetUp();
    }
    void TearDown() override { srv_.stop(); }

    ovtest::LoopbackServer srv_;
    std::string answer_ = "{}";
};

TEST_F(EndpointMethodsOnBuildURLTest, CheckSendsTheIdentityAndRemembersTheUpdate) {
    answer_ = R"({"hasUpdate":true,"latestVersion":"99.0.0","downloadUrl":" https://dl.example/p.zip ","sha256":"AB"})";
    auto result = app_.boundMethods().at("CheckAppUpdate")(Json::array());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ((*result)["downloadUrl"], "https://dl.example/p.zip");

    auto sent = Json::parse(srv_.received().at(0).body);
    auto state = app_.authClient()->loadOrCreateAuthState();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(sent["deviceId"], state->DeviceID);
    EXPECT_EQ(sent["platform"], OV_PLATFORM);
    EXPECT_EQ(sent["arch"], OV_ARCH);
    EXPECT_EQ(sent["currentVersion"], OV_APP_VERSION);

    auto pending = app_.authClient()->GetPendingUpdateByURL("https://dl.example/p.zip");
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending->SHA256, "ab");
}

TEST_F(EndpointMethodsOnBuildURLTest, WishIsSentWithTheSameIdentity) {
    answer_ = "whatever";
    auto result = app_.boundMethods().at("SubmitWish")(Json::array({" 一二三四五六七八九十 ", " 13800000000 "}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(result->is_null());
    auto state = app_.authClient()->loadOrCreateAuthState();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(srv_.received().at(0).body, R"({"deviceId":")" + state->DeviceID +
                                              R"(","productCode":"fp","feature":"一二三四五六七八九十","phone":"13800000000"})");
}

}  // namespace
