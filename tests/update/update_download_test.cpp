// Download against a loopback server, digest check, size texts.

#include <httplib.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "app/update_download.h"
#include "update/update_test_support.h"
#include "clientlib/system_text.h"

using namespace updtest;

namespace {

std::string payload(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

const std::string kBody = payload(150000);

// A loopback server: known length, no length (chunked), any status,
// redirects, and a body cut short.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get(R"(/files/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kBody, "application/octet-stream");
        });
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("root", "text/plain"); });
        server_.Get("/chunked/pkg.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= kBody.size()) {
                    sink.done();
                    return true;
                }
                size_t n = std::min<size_t>(10000, kBody.size() - offset);
                sink.write(kBody.data() + offset, n);
                return true;
            });
        });
        server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("not the package", "text/plain");
        });
        server_.Get("/redirect/pkg.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/files/pkg.bin", 302);
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        server_.Get("/short/pkg.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;  // drop the connection
                                         sink.write("0123456789", 10);
                                         return true;
                                     });
        });
        // Ten bytes of a thousand, then nothing until the test ends.
        server_.Get("/stall/body/pkg.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("0123456789", 10);
                                         while (!released_.load() && sink.is_writable())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         return false;
                                     });
        });
        // No answer at all: not even the headers come.
        server_.Get("/stall/head/pkg.bin", [this](const httplib::Request&, httplib::Response& res) {
            while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.status = 500;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        released_.store(true);
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> released_{false};
};

struct Call {
    std::int64_t done, total;
};

}  // namespace

TEST(FormatFileSize, Table) {
    struct Case {
        std::int64_t bytes;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{0, "0 B"},
                                           {1023, "1023 B"},
                                           {1024, "1 KB"},
                                           {1536, "2 KB"},
                                           {2560, "2 KB"},
                                           {1048575, "1024 KB"},
                                           {1048576, "1.0 MB"},
                                           {157286400, "150.0 MB"}}) {
        EXPECT_EQ(formatFileSize(c.bytes), c.text) << c.bytes;
    }
}

TEST_F(Loopback, FileNameIgnoresQueryAndFragment) {
    struct Case {
        std::string path, name;
    };
    for (const Case& c : std::vector<Case>{{"/files/pkg.bin?token=abc/def.exe#frag", "pkg.bin"},
                                           {"/files/pkg%20v2.bin#x", "pkg v2.bin"},
                                           {"/files/dir/", "dir"},
                                           {"/?name=pkg.bin", "update"},
                                           {"/files/%E6%9B%B4%E6%96%B0", "更新"}}) {
        TempDir work;
        auto file = downloadUpdateFile(nullptr, url(c.path), work.path(), nullptr);
        ASSERT_TRUE(file.ok()) << c.path << ": " << file.error().message();
        EXPECT_EQ(*file, work / c.name) << c.path;
        EXPECT_EQ(entriesWithPrefix(work.path(), ""), std::vector<std::string>{c.name}) << c.path;
    }
}

TEST_F(Loopback, ProgressPerReadEndsAtTheAnnouncedLength) {
    TempDir work;
    std::vector<Call> calls;
    auto file = downloadUpdateFile(nullptr, url("/files/pkg.bin"), work.path(),
                                   [&](std::int64_t d, std::int64_t t) { calls.push_back({d, t}); });
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(readFile(*file), kBody);
    ASSERT_FALSE(calls.empty());
    std::int64_t previous = 0;
    for (const Call& c : calls) {
        EXPECT_EQ(c.total, static_cast<std::int64_t>(kBody.size()));
        EXPECT_GT(c.done, previous);
        EXPECT_LE(c.done - previous, 65536);
        previous = c.done;
    }
    EXPECT_EQ(calls.back().done, static_cast<std::int64_t>(kBody.size()));
}

TEST_F(Loopback, NoAnnouncedLengthNoProgress) {
    TempDir work;
    int calls = 0;
    auto file = downloadUpdateFile(nullptr, url("/chunked/pkg.bin"), work.path(),
                                   [&](std::int64_t, std::int64_t) { ++calls; });
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(readFile(*file), kBody);
    EXPECT_EQ(calls, 0);
}

TEST_F(Loopback, RedirectIsFollowed) {
    TempDir work;
    auto file = downloadUpdateFile(nullptr, url("/redirect/pkg.bin"), work.path(), nullptr);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(*file, work / "pkg.bin");
    EXPECT_EQ(readFile(*file), kBody);
}

TEST_F(Loopback, Failures) {
    struct Case {
        std::string url;
        std::string error;  // exact, or a prefix when it ends in ": "
        bool fileLeft;
    };
    std::vector<Case> cases = {
        {url("/status/206"), "服务返回状态码 206", false},
        {url("/status/404"), "服务返回状态码 404", false},
        {url("/status/500"), "服务返回状态码 500", false},
        {url("/status/302"), "服务返回状态码 302", false},  // a redirect without a target is not followed
        {url("/loop"), "网络请求失败: ", false},
        {url("/short/pkg.bin"), "下载中断: ", true},
        {"http://127.0.0.1:1/pkg.bin", "网络请求失败: ", false},
        {"file:///etc/hostname", "网络请求失败: ", false},
        {"http://exa mple.com/pkg.bin", "下载地址不合法: ", false},
        {"no scheme", "下载地址不合法: ", false},
    };
    for (const Case& c : cases) {
        TempDir work;
        auto file = downloadUpdateFile(nullptr, c.url, work.path(), nullptr);
        ASSERT_FALSE(file.ok()) << c.url;
        const std::string& text = file.error().message();
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(text.rfind(c.error, 0), 0u) << c.url << " -> " << text;
            EXPECT_GT(text.size(), c.error.size()) << "the cause follows";
        } else {
            EXPECT_EQ(text, c.error) << c.url;
        }
        EXPECT_EQ(entriesWithPrefix(work.path(), "").empty(), !c.fileLeft) << c.url;
    }
}

// A server that stops sending is given up after the stall time, with
// libcurl's own text as the cause. (60 s in the program; 1 s here. libcurl
// averages the speed over the last few seconds, so the end comes up to about
// six seconds after the stall time.)
TEST_F(Loopback, StalledServerIsGivenUp) {
    struct Case {
        std::string path, prefix;
    };
    for (const Case& c : std::vector<Case>{{"/stall/body/pkg.bin", "下载中断: 连接超时\n详情: Operation too slow"},
                                           {"/stall/head/pkg.bin", "网络请求失败: 连接超时\n详情: Operation too slow"}}) {
        TempDir work;
        DownloadOptions options;
        options.stallTimeout = std::chrono::seconds(1);
        auto file = downloadUpdateFile(nullptr, url(c.path), work.path(), nullptr, options);
        ASSERT_FALSE(file.ok()) << c.path;
        EXPECT_EQ(file.error().message().rfind(c.prefix, 0), 0u) << c.path << " -> " << file.error().message();
    }
}

TEST_F(Loopback, CancelStopsAStalledDownload) {
    TempDir work;
    std::atomic<bool> cancel{false};
    DownloadOptions options;
    options.cancel = &cancel;
    std::atomic<bool> receiving{false};
    auto pending = std::async(std::launch::async, [&] {
        return downloadUpdateFile(nullptr, url("/stall/body/pkg.bin"), work.path(),
                                  [&](std::int64_t, std::int64_t) { receiving.store(true); }, options);
    });
    ASSERT_TRUE(waitFor([&] { return receiving.load(); }));
    cancel.store(true);
    auto file = pending.get();
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), kDownloadCancelledMessage);
}

TEST_F(Loopback, FileCannotBeCreated) {
    TempDir tmp;
    auto file = downloadUpdateFile(nullptr, url("/files/pkg.bin"), tmp / "missing-dir", nullptr);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(),
              "创建临时文件失败: " + ovtest::systemText("文件不存在", "open", tmp / "missing-dir/pkg.bin", "No such file or directory"));
}

// The disk refuses the bytes (full, quota): "写入文件失败" with the cause.
TEST_F(Loopback, WriteFailure) {
    if (!ovtest::kFullDevice) GTEST_SKIP() << "no device that refuses writes on this system";
    TempDir work;
    fs::create_symlink(ovtest::kFullDevice, work / "pkg.bin");
    auto file = downloadUpdateFile(nullptr, url("/files/pkg.bin"), work.path(), nullptr);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), "写入文件失败: " + ovtest::systemText("磁盘空间不足", "write", work / "pkg.bin", "No space left on device"));
}

TEST(VerifyFileSHA256, Table) {
    TempDir tmp;
    writeFile(tmp / "f", "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string expected;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{digest, true},
                                           {upper, true},
                                           {"  \n" + digest + "\t\r\n", true},
                                           {"", false},
                                           {"   ", false},
                                           {digest.substr(1) + "0", false}}) {
        ov::Status result = verifyFileSHA256(tmp / "f", c.expected);
        if (c.ok) {
            EXPECT_FALSE(result) << c.expected;
        } else {
            ASSERT_TRUE(result) << c.expected;
            EXPECT_EQ(result->message(), "SHA256 不匹配") << "no digest in the text";
        }
    }
    ov::Status missing = verifyFileSHA256(tmp / "absent", digest);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), "打开文件失败: " + ovtest::systemText("文件不存在", "open", tmp / "absent", "No such file or directory"));
    ov::Status directory = verifyFileSHA256(tmp.path(), digest);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->message(), "读取文件失败: " + ovtest::systemText("是文件夹，不是文件", "read", tmp.path(), "Is a directory"));
}
