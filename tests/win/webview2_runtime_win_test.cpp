// The WebView2 runtime check with the SDK's real loader, and the install
// offer: the bootstrapper downloaded from a loopback server and started (a
// stand-in that records its arguments).
#include <httplib.h>

#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "app/update_install.h"
#include "clientlib/auth/fs_path.h"
#include "shell/win/webview2_runtime.h"
#include "update/update_test_support.h"

using namespace updtest;
using shell::win::RuntimeCheck;
using shell::win::RuntimeState;
using ::testing::StartsWith;

namespace {

// The longest a started program may take to show that it ran (Wine on a
// loaded machine starts programs slowly); the waits end as soon as it has.
constexpr std::chrono::seconds kProgramStart{120};

std::string besideThisTest(const std::string& name) {
    auto self = runningExecutablePath();
    return self ? auth::textOf(auth::pathOf(*self).parent_path() / name) : name;
}

TEST(WebView2Runtime, AMissingLoaderIsAnError) {
    TempDir tmp;
    const std::string loader = tmp / "WebView2Loader.dll";
    auto check = shell::win::checkRuntime(loader);
    ASSERT_FALSE(check.ok());
    EXPECT_THAT(check.error().message(), StartsWith("加载 WebView2Loader.dll 失败: load " + loader + ": "));
}

TEST(WebView2Runtime, TheSdksLoaderTellsWhetherARuntimeIsInstalled) {
    auto check = shell::win::checkRuntime(besideThisTest("WebView2Loader.dll"));
    ASSERT_TRUE(check.ok()) << check.error().message();
    // A new Wine prefix has no runtime; scripts/win-test.sh says so.
    if (const char* none = std::getenv("OV_EXPECT_NO_WEBVIEW2_RUNTIME"); none && std::string(none) == "1") {
        EXPECT_EQ(check->state, RuntimeState::Missing);
        EXPECT_EQ(check->version, "");
    } else {
        EXPECT_EQ(check->state == RuntimeState::Missing, check->version.empty());
    }
}

TEST(WebView2Runtime, TheOfferSaysWhatWasFound) {
    EXPECT_EQ(shell::win::offerText({RuntimeState::Missing, ""}),
              "本机未安装 Microsoft Edge WebView2 运行时。Omvex发票打印助手需要它来显示界面。\n\n是否现在下载并安装？");
    EXPECT_EQ(shell::win::offerText({RuntimeState::TooOld, "80.0.1"}),
              "本机的 Microsoft Edge WebView2 运行时版本过旧（80.0.1）。Omvex发票打印助手需要它来显示界面。\n\n"
              "是否现在下载并安装？");
}

class InstallOffer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string setup = readFile(besideThisTest("stand_in_program.exe"));
        ASSERT_FALSE(setup.empty());
        server_.Get("/setup.exe", [setup](const httplib::Request&, httplib::Response& res) {
            res.set_content(setup, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        ASSERT_TRUE(waitFor([this] { return server_.is_running(); }, kProgramStart));
    }
    void TearDown() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    TempDir tmp_;
    std::string work_ = tmp_ / "安装";
    std::string installer_ = work_ + "/MicrosoftEdgeWebview2Setup.exe";
    std::vector<std::string> asked_;
    shell::win::InstallOffer offer(const std::string& path, bool answer) {
        return {url(path), work_, [this, answer](const std::string& q) {
                    asked_.push_back(q);
                    return answer;
                }};
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(InstallOffer, YesDownloadsTheBootstrapperAndRunsItSilently) {
    const RuntimeCheck missing{RuntimeState::Missing, ""};
    auto outcome = shell::win::offerRuntimeInstall(missing, offer("/setup.exe", true));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(*outcome, shell::win::OfferOutcome::InstallerRan);
    EXPECT_EQ(asked_, std::vector<std::string>{shell::win::offerText(missing)});
    ASSERT_TRUE(waitFor([&] { return readFile(installer_ + ".ran").find('\n') != std::string::npos; }, kProgramStart));
    const std::string ran = readFile(installer_ + ".ran");
    EXPECT_THAT(ran, ::testing::EndsWith("|/silent|/install\n"));
}

TEST_F(InstallOffer, NoDownloadsNothing) {
    auto outcome = shell::win::offerRuntimeInstall({RuntimeState::Missing, ""}, offer("/setup.exe", false));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, shell::win::OfferOutcome::Declined);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_FALSE(fs::exists(auth::pathOf(installer_)));
}

TEST_F(InstallOffer, AFailedDownloadSaysWhy) {
    auto outcome = shell::win::offerRuntimeInstall({RuntimeState::Missing, ""}, offer("/absent.exe", true));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "下载 WebView2 运行时安装程序失败: The requested URL returned error: 404");
}

}  // namespace
