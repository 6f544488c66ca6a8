// The update task end to end against a loopback server: the events the page
// sees, the work directory, the hand-over to the installer, and the guard
// against a second task.

#include <httplib.h>
#include <openssl/evp.h>

#include <future>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/update_download.h"
#include "app/update_task.h"
#include "update/update_test_support.h"
#include "clientlib/system_text.h"

using namespace updtest;

namespace {

const std::string kPackage = script("echo started > started-marker\n# " + std::string(150000, 'p'));

std::string sha256Hex(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

struct Progress {
    int percentage;
    std::string message;
    bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Progress& p) { return os << p.percentage << " " << p.message; }

class UpdateTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get(R"(/files/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPackage, "application/octet-stream");
        });
        server_.Get("/chunked/pkg.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= kPackage.size()) {
                    sink.done();
                    return true;
                }
                size_t n = std::min<size_t>(30000, kPackage.size() - offset);
                sink.write(kPackage.data() + offset, n);
                return true;
            });
        });
        server_.Get("/status/404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Ten bytes of a thousand, then nothing until the test ends.
        server_.Get("/stall/pkg.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("0123456789", 10);
                                         while (!released_.load() && sink.is_writable())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         return false;
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        hooks_.tempDir = tmp_.path();
        hooks_.install = [this](const std::string& package, const std::string& workDir) -> ov::Status {
            installedPackage_ = package;
            installedBytes_ = readFile(package);
            ++installCalls_;
            if (installError_) return *installError_;
            // As the real installer does on its way to success.
            removeAll(workDir);
            return std::nullopt;
        };
        hooks_.endProcess = [this] { ++endCalls_; };
    }
    void TearDown() override {
        released_.store(true);
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void remember(const std::string& downloadUrl, const std::string& sha) { remember(downloadUrl, sha, client_); }
    static void remember(const std::string& downloadUrl, const std::string& sha, auth::APIClient& client) {
        auth::UpdateCheckResult r;
        r.HasUpdate = true;
        r.LatestVersion = "26.7.1";
        r.DownloadURL = downloadUrl;
        r.SHA256 = sha;
        client.RememberPendingUpdate(r);
    }

    std::vector<Progress> progress() const {
        std::vector<Progress> out;
        for (const auto& e : ctx_.events()) {
            if (e.name == kUpdateProgressEvent) out.push_back({e.payload["percentage"], e.payload["message"]});
        }
        return out;
    }
    // Progress outside the download (5 .. 90 with a size text).
    std::vector<Progress> steps() const {
        std::vector<Progress> out;
        for (const auto& p : progress()) {
            if (p.message.rfind("正在下载 ", 0) != 0) out.push_back(p);
        }
        return out;
    }
    long failedCount() const {
        auto events = ctx_.events();
        return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.name == kUpdateFailedEvent; });
    }
    std::vector<std::string> workDirs() const { return entriesWithPrefix(tmp_.path(), "ov_auth_update_"); }
    void expectOnlyFailure(const std::string& message) {
        auto events = ctx_.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, kUpdateFailedEvent);
        EXPECT_EQ(events.back().payload, (shell::Json{{"message", message}}));
        EXPECT_EQ(failedCount(), 1);
        EXPECT_NE(ctx_.logText().find("ERR | 更新失败: " + message + "\n"), std::string::npos) << ctx_.logText();
        EXPECT_TRUE(workDirs().empty());
        EXPECT_EQ(endCalls_, 0);
    }

    TempDir tmp_;
    RecordingContext ctx_;
    auth::APIClient client_{auth::defaultClientConfig()};
    UpdateTaskHooks hooks_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> released_{false};

    std::string installedPackage_, installedBytes_;
    std::optional<ov::Error> installError_;
    int installCalls_ = 0;
    int endCalls_ = 0;
};

const std::vector<Progress> kAfterDownload = {
    {92, "正在校验文件完整性"}, {95, "正在安装更新"}, {100, "更新完成，应用即将重启"}};

}  // namespace

TEST_F(UpdateTaskTest, SuccessReportsEveryStepAndEndsAfterTheWait) {
    const std::string u = url("/files/pkg.bin?token=a/b.exe#frag");
    // Capitals and blanks around the digest: see the VerifyFileSHA256 table.
    remember(u, "  " + sha256Hex(kPackage) + "\n");
    auto started = std::chrono::steady_clock::now();
    performAppUpdate(ctx_, client_, u, hooks_);
    auto took = std::chrono::steady_clock::now() - started;

    auto all = progress();
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all.front(), (Progress{5, "正在下载更新包"}));
    // The download covers 5..90 and ends at exactly 90 with equal size texts.
    const std::string size = formatFileSize(static_cast<std::int64_t>(kPackage.size()));
    EXPECT_EQ(all[all.size() - 4], (Progress{90, "正在下载 " + size + " / " + size}));
    int last = 5;
    for (std::size_t i = 1; i + 3 < all.size(); ++i) {
        EXPECT_GE(all[i].percentage, last);
        EXPECT_LE(all[i].percentage, 90);
        last = all[i].percentage;
    }
    EXPECT_EQ(std::vector<Progress>(all.end() - 3, all.end()), kAfterDownload);
    EXPECT_EQ(failedCount(), 0);

    EXPECT_EQ(fs::path(installedPackage_).filename(), "pkg.bin") << "query and fragment are not in the name";
    EXPECT_EQ(installedBytes_, kPackage);
    EXPECT_EQ(endCalls_, 1);
    EXPECT_GE(took, std::chrono::milliseconds(800)) << "the 800 ms wait before the end";
    EXPECT_TRUE(workDirs().empty());
    EXPECT_NE(ctx_.logText().find("INF | 开始更新: " + u + "\n"), std::string::npos);
}

TEST_F(UpdateTaskTest, NoAnnouncedLengthShowsNoDownloadEvents) {
    const std::string u = url("/chunked/pkg.bin");
    remember(u, sha256Hex(kPackage));
    hooks_.restartDelay = std::chrono::milliseconds(0);
    performAppUpdate(ctx_, client_, u, hooks_);
    std::vector<Progress> expected = {{5, "正在下载更新包"}};
    expected.insert(expected.end(), kAfterDownload.begin(), kAfterDownload.end());
    EXPECT_EQ(progress(), expected);
    EXPECT_EQ(endCalls_, 1);
}

TEST_F(UpdateTaskTest, MissingDigestFailsAfterTheDownload) {
    const std::string u = url("/files/pkg.bin");
    remember(u, "");
    performAppUpdate(ctx_, client_, u, hooks_);
    EXPECT_EQ(steps(), (std::vector<Progress>{{5, "正在下载更新包"}, {92, "正在校验文件完整性"}}));
    EXPECT_EQ(progress()[progress().size() - 2].percentage, 90) << "the download itself completed";
    expectOnlyFailure("文件校验失败: SHA256 不匹配");
    EXPECT_EQ(installCalls_, 0) << "nothing unverified is installed";
}

TEST_F(UpdateTaskTest, StatusOtherThan200) {
    const std::string u = url("/status/404");
    remember(u, sha256Hex(kPackage));
    performAppUpdate(ctx_, client_, u, hooks_);
    EXPECT_EQ(progress(), (std::vector<Progress>{{5, "正在下载更新包"}}));
    expectOnlyFailure("下载失败: 服务返回状态码 404");
}

TEST_F(UpdateTaskTest, InstallerFailure) {
    const std::string u = url("/files/pkg.bin");
    remember(u, sha256Hex(kPackage));
    installError_ = ov::Error("ZIP 包中未找到可执行文件");
    performAppUpdate(ctx_, client_, u, hooks_);
    EXPECT_EQ(steps(), (std::vector<Progress>{{5, "正在下载更新包"}, {92, "正在校验文件完整性"}, {95, "正在安装更新"}}));
    expectOnlyFailure("安装失败: ZIP 包中未找到可执行文件");
}

TEST_F(UpdateTaskTest, NoMatchingPendingRecord) {
    for (bool rememberedForOther : {false, true}) {
        RecordingContext ctx;
        auth::APIClient client(auth::defaultClientConfig());
        if (rememberedForOther) remember(url("/files/other.bin"), sha256Hex(kPackage), client);
        performAppUpdate(ctx, client, url("/files/pkg.bin"), hooks_);
        auto events = ctx.events();
        ASSERT_EQ(events.size(), 1u) << rememberedForOther;
        EXPECT_EQ(events[0].name, kUpdateFailedEvent);
        EXPECT_EQ(events[0].payload, (shell::Json{{"message", "更新信息已过期，请重新检查更新"}}));
        EXPECT_TRUE(workDirs().empty()) << "no work directory is made";
    }
}

TEST_F(UpdateTaskTest, WorkDirectoryCannotBeCreated) {
    const std::string u = url("/files/pkg.bin");
    remember(u, sha256Hex(kPackage));
    hooks_.tempDir = tmp_ / "no/such/dir";
    performAppUpdate(ctx_, client_, u, hooks_);
    auto events = ctx_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, kUpdateFailedEvent);
    EXPECT_EQ(events[0].payload["message"],
              "创建临时目录失败: " + ovtest::systemText("文件不存在", "mkdtemp", tmp_ / "no/such/dir/ov_auth_update_XXXXXX",
                                                   "No such file or directory"));
}

// The real installer over a stand-in installed program, without ending the
// test process.
TEST_F(UpdateTaskTest, RealInstallOverAStandIn) {
    const std::string exe = tmp_ / "install/invoice-print";
    writeFile(exe, script("# version A"), fs::perms(0755));
    hooks_.install = [&](const std::string& package, const std::string& workDir) {
        return applyUpdateWindows(package, workDir, exe);
    };
    hooks_.restartDelay = std::chrono::milliseconds(0);
    const std::string u = url("/files/invoice-print");
    remember(u, sha256Hex(kPackage));
    performAppUpdate(ctx_, client_, u, hooks_);
    EXPECT_EQ(progress().back(), (Progress{100, "更新完成，应用即将重启"}));
    EXPECT_EQ(readFile(exe), kPackage);
    EXPECT_EQ(readFile(exe + ".old"), script("# version A"));
    EXPECT_TRUE(workDirs().empty());
    EXPECT_TRUE(waitFor([&] { return fs::exists(tmp_ / "install/started-marker"); }));
}

// ---- starting the task --------------------------------------------------------------

TEST_F(UpdateTaskTest, SecondStartIsRefusedWhileOneRuns) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> installs{0};
    hooks_.install = [&](const std::string&, const std::string& workDir) -> ov::Status {
        ++installs;
        gate.wait();
        removeAll(workDir);
        return ov::Error("held");
    };
    UpdateTask task(hooks_);
    const std::string u = url("/files/pkg.bin");
    remember(u, sha256Hex(kPackage));

    ASSERT_FALSE(task.start(ctx_, client_, u));
    ASSERT_TRUE(waitFor([&] { return installs.load() == 1; }));
    ov::Status second = task.start(ctx_, client_, u);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), UpdateTask::kUpdateBusyMessage);

    release.set_value();
    ASSERT_TRUE(waitFor([&] { return !task.running(); }));
    EXPECT_EQ(failedCount(), 1);
    // After a failure the same update can be started again.
    ASSERT_FALSE(task.start(ctx_, client_, u));
    ASSERT_TRUE(waitFor([&] { return !task.running(); }));
    EXPECT_EQ(installs.load(), 2);
}

// A server that stops sending ends the task with the download's own text
// (after the stall time: 60 s in the program, 1 s here), and the update can
// be started again at once.
TEST_F(UpdateTaskTest, StalledDownloadFailsAndCanBeRetried) {
    hooks_.stallTimeout = std::chrono::seconds(1);
    UpdateTask task(hooks_);
    const std::string u = url("/stall/pkg.bin");
    remember(u, sha256Hex(kPackage));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_FALSE(task.start(ctx_, client_, u)) << "attempt " << attempt;
        ASSERT_TRUE(waitFor([&] { return !task.running(); }, std::chrono::seconds(60))) << "attempt " << attempt;
        ASSERT_EQ(failedCount(), attempt);
        const std::string message = ctx_.events().back().payload["message"];
        EXPECT_EQ(message.rfind("下载失败: 下载中断: 连接超时\n详情: Operation too slow", 0), 0u) << message;
        EXPECT_TRUE(workDirs().empty());
    }
}

// Closing the window during the download: the shut-down step stops it, the
// work directory goes, the page (gone) is told nothing, and the task has
// stopped logging before the step returns.
TEST_F(UpdateTaskTest, ShutdownStopsTheDownloadAndRemovesTheWorkDirectory) {
    UpdateTask task(hooks_);
    const std::string u = url("/stall/pkg.bin");
    remember(u, sha256Hex(kPackage));
    ASSERT_FALSE(task.start(ctx_, client_, u));
    ASSERT_TRUE(waitFor([&] { return progress().size() >= 2; })) << "the first bytes arrived";
    ASSERT_EQ(workDirs().size(), 1u);

    task.shutdown();
    EXPECT_FALSE(task.running());
    EXPECT_TRUE(workDirs().empty());
    EXPECT_EQ(failedCount(), 0);
    EXPECT_NE(ctx_.logText().find("INF | 更新已取消: 应用退出\n"), std::string::npos) << ctx_.logText();
    const std::size_t events = ctx_.events().size();

    // Nothing starts once the window has closed.
    EXPECT_FALSE(task.start(ctx_, client_, u));
    EXPECT_FALSE(task.running());
    EXPECT_EQ(ctx_.events().size(), events);
    EXPECT_EQ(installCalls_, 0);
}

// An install step that has begun is finished before the shut-down step
// returns (and so before the process ends); the task then leaves the end of
// the process to the shut-down step.
TEST_F(UpdateTaskTest, ShutdownWaitsForARunningInstall) {
    std::promise<void> entered, release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> installDone{false};
    hooks_.install = [&](const std::string&, const std::string& workDir) -> ov::Status {
        entered.set_value();
        gate.wait();
        removeAll(workDir);
        installDone.store(true);
        return std::nullopt;
    };
    UpdateTask task(hooks_);
    const std::string u = url("/files/pkg.bin");
    remember(u, sha256Hex(kPackage));
    ASSERT_FALSE(task.start(ctx_, client_, u));
    entered.get_future().wait();

    auto shutdown = std::async(std::launch::async, [&] { task.shutdown(); });
    ASSERT_TRUE(waitFor([&] { return task.stopping(); }));
    EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "returned while the install ran";
    release.set_value();
    shutdown.get();
    EXPECT_TRUE(installDone.load());
    EXPECT_FALSE(task.running());
    EXPECT_EQ(progress().back(), (Progress{100, "更新完成，应用即将重启"}));
    EXPECT_EQ(endCalls_, 0) << "the shut-down step ends the process";
    EXPECT_TRUE(workDirs().empty());
}

TEST(StartAppUpdate, WithoutContextLogsAndStartsNothing) {
    App app;
    testing::internal::CaptureStderr();
    ov::Status result = app.StartAppUpdate("http://127.0.0.1:1/pkg.bin");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result);
    EXPECT_EQ(err, "ERR | StartAppUpdate: 应用上下文未初始化\n");
    EXPECT_FALSE(appUpdateTask().running());
}
