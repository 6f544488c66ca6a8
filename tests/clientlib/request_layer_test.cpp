// The request layer against a real loopback server.
#include <atomic>
#include <condition_variable>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/loopback_support.h"

namespace {

using auth::APIClient;
using auth::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The decoder's own text for `text`, which "解析响应失败: …" must carry as its detail.
std::string parseErrorOf(const std::string& text) {
    try {
        Json parsed = Json::parse(text);
        return "(parsed: " + parsed.dump() + ")";
    } catch (const std::exception& e) {
        return e.what();
    }
}

class RequestLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "/reply" answers with whatever the case set up.
        srv_.server.Post("/reply", [this](const httplib::Request& req, httplib::Response& res) {
            srv_.record(req);
            std::lock_guard<std::mutex> lock(replyMu_);
            res.status = replyStatus_;
            res.set_content(replyBody_, "application/json");
        });
        srv_.server.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(slowMu_);
            slowCv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            res.set_content("{}", "application/json");
        });
        // The head arrives, then the body breaks off or stalls.
        srv_.server.Post("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("{\"a\":", 5);
                return false;  // drops the connection 95 bytes short
            });
        });
        srv_.server.Post("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("{", 1);
                std::unique_lock<std::mutex> lock(slowMu_);
                slowCv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
                return false;
            });
        });
        srv_.start();
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(slowMu_);
            released_ = true;
        }
        slowCv_.notify_all();
        srv_.stop();
    }

    void reply(int status, std::string body) {
        std::lock_guard<std::mutex> lock(replyMu_);
        replyStatus_ = status;
        replyBody_ = std::move(body);
    }

    APIClient makeClient(const std::string& baseURL, std::chrono::milliseconds timeout = APIClient::kRequestTimeout) {
        auth::ClientConfig cfg;
        cfg.ServerURL = baseURL;
        cfg.CurrentVersion = "26.6.12";
        return APIClient(cfg, timeout);
    }

    ovtest::LoopbackServer srv_;
    std::mutex replyMu_;
    int replyStatus_ = 200;
    std::string replyBody_;
    std::mutex slowMu_;
    std::condition_variable slowCv_;
    bool released_ = false;
};

TEST(RequestLayerConfig, WholeExchangeLimitIsEightSecondsAndAnswersAreCutAtTwoMiB) {
    EXPECT_EQ(APIClient::kRequestTimeout, std::chrono::milliseconds(8000));
    EXPECT_EQ(APIClient::kMaxAnswerBytes, 2097152u);
}

TEST_F(RequestLayerTest, TrailingSlashesOfTheBaseURLAreRemoved) {
    auto client = makeClient(srv_.url() + "//");
    reply(200, "{}");
    Json payload = {{"x", 1}};
    EXPECT_FALSE(client.requestJSONWithContext("POST", "/reply", &payload, nullptr));
    auto got = srv_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/reply");
}

TEST_F(RequestLayerTest, PayloadIsCompactJSONInFieldOrderWithJSONContentType) {
    auto client = makeClient(srv_.url());
    reply(200, "");
    Json payload;
    payload["zeta"] = "值";
    payload["alpha"] = 2;
    payload["mid"] = Json{{"b", true}, {"a", nullptr}};
    ASSERT_FALSE(client.requestJSONWithContext("POST", "/reply", &payload, nullptr));
    auto got = srv_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, R"({"zeta":"值","alpha":2,"mid":{"b":true,"a":null}})");
    EXPECT_EQ(got[0].contentType, "application/json");
}

TEST_F(RequestLayerTest, NoPayloadSendsNoBodyAndNoContentType) {
    auto client = makeClient(srv_.url());
    reply(200, "{}");
    ASSERT_FALSE(client.requestJSONWithContext("POST", "/reply", nullptr, nullptr));
    auto got = srv_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "");
    EXPECT_FALSE(got[0].hasContentType) << got[0].contentType;
}

TEST_F(RequestLayerTest, SuccessAnswers) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        Json expectedOut;  // `out` starts as the string "zero" so untouched stays visible
    };
    const Case cases[] = {
        {"204 empty body", 204, "", "zero"},
        {"200 white space only", 200, " \n\t \r\n", "zero"},
        {"200 object", 200, R"({"a":1,"b":"x"})", Json{{"a", 1}, {"b", "x"}}},
        {"201 counts as success", 201, R"([1,2])", Json{1, 2}},
    };
    auto client = makeClient(srv_.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.status, c.body);
        Json out = "zero";
        auto err = client.requestJSONWithContext("POST", "/reply", nullptr, &out);
        EXPECT_FALSE(err) << err->message();
        EXPECT_EQ(out, c.expectedOut);
    }
}

TEST_F(RequestLayerTest, SuccessWithoutOutIgnoresTheBody) {
    auto client = makeClient(srv_.url());
    reply(200, "not json at all");
    EXPECT_FALSE(client.requestJSONWithContext("POST", "/reply", nullptr, nullptr));
}

TEST_F(RequestLayerTest, NonJSONSuccessBodyFailsWithTheDecodersText) {
    auto client = makeClient(srv_.url());
    reply(200, "<html>oops</html>");
    Json out;
    auto err = client.requestJSONWithContext("POST", "/reply", nullptr, &out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "解析响应失败: 服务器返回的数据格式不正确\n详情: " + parseErrorOf("<html>oops</html>"));
}

TEST_F(RequestLayerTest, FailureStatusesFollowTheMessageRule) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::string bothEmpty = R"({"error":" ","message":""})";
    const std::string wrongType = R"({"error":5,"message":"不是信封"})";
    const Case cases[] = {
        {400, R"({"error":"  设备已被禁用  ","message":"别的"})", "设备已被禁用"},
        {400, R"({"error":"","message":"  请稍后再试 "})", "请稍后再试"},
        {400, R"({"message":"只有消息"})", "只有消息"},
        {500, "  " + bothEmpty + "\n", bothEmpty},
        {502, "\n<html><body>Bad Gateway</body></html>\n", "<html><body>Bad Gateway</body></html>"},
        {503, "", "服务返回状态码 503"},
        {404, " \n ", "服务返回状态码 404"},
        {400, wrongType, wrongType},
        {302, "", "服务返回状态码 302"},
    };
    auto client = makeClient(srv_.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        reply(c.status, c.body);
        Json out;
        auto err = client.requestJSONWithContext("POST", "/reply", nullptr, &out);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), c.expected);
    }
}

TEST_F(RequestLayerTest, SlowServerHitsTheWholeExchangeLimit) {
    auto client = makeClient(srv_.url(), std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    auto err = client.requestJSONWithContext("POST", "/slow", nullptr, nullptr);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(err);
    // The cause in Chinese, libcurl's words on the detail line.
    EXPECT_THAT(err->message(), StartsWith("网络请求失败: 连接超时\n详情: "));
    EXPECT_THAT(err->message(), HasSubstr("timed out"));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(RequestLayerTest, BodyThatBreaksOffOrStallsIsAReadFailure) {
    auto client = makeClient(srv_.url(), std::chrono::milliseconds(300));
    Json out;
    auto broken = client.requestJSONWithContext("POST", "/broken", nullptr, &out);
    ASSERT_TRUE(broken);
    EXPECT_THAT(broken->message(), StartsWith("读取响应失败: "));

    auto stalled = client.requestJSONWithContext("POST", "/stall", nullptr, &out);
    ASSERT_TRUE(stalled);
    EXPECT_THAT(stalled->message(), StartsWith("读取响应失败: 连接超时\n详情: "));
    EXPECT_THAT(stalled->message(), HasSubstr("timed out"));
}

TEST_F(RequestLayerTest, AnswerIsReadUpToTwoMiBOnly) {
    auto client = makeClient(srv_.url());
    const std::size_t limit = APIClient::kMaxAnswerBytes;

    // Valid JSON of exactly the limit, then garbage: only the JSON is read.
    std::string exact = R"({"pad":")";
    exact += std::string(limit - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), limit);
    reply(200, exact + std::string(1 << 20, '!'));
    Json out;
    auto err = client.requestJSONWithContext("POST", "/reply", nullptr, &out);
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(out["pad"].get<std::string>().size(), limit - 10);

    // A longer document is decoded from its first 2 MiB and so fails.
    std::string longer = R"({"pad":")" + std::string(3u << 20, 'y') + "\"}";
    reply(200, longer);
    err = client.requestJSONWithContext("POST", "/reply", nullptr, &out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "解析响应失败: 服务器返回的数据格式不正确\n详情: " + parseErrorOf(longer.substr(0, limit)));
}

TEST_F(RequestLayerTest, UnreachableServerIsANetworkFailure) {
    // Take a port, then free it, so nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    auto client = makeClient("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), std::chrono::milliseconds(2000));
    auto err = client.requestJSONWithContext("POST", "/reply", nullptr, nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err->message(), StartsWith("网络请求失败: 无法连接服务器（网络不通或服务器未响应）\n详情: "));
}

TEST_F(RequestLayerTest, UnusableRequestsFailBeforeSending) {
    struct Case {
        std::string base;
        std::string method;
    };
    const Case cases[] = {{"", "POST"}, {"http://exa mple.com", "POST"}, {srv_.url(), "BAD METHOD"}, {srv_.url(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " / " + c.method);
        auto client = makeClient(c.base);
        auto err = client.requestJSONWithContext(c.method, "/reply", nullptr, nullptr);
        ASSERT_TRUE(err);
        EXPECT_THAT(err->message(), StartsWith("创建请求失败: "));
    }
    EXPECT_TRUE(srv_.received().empty());
}

TEST_F(RequestLayerTest, PayloadThatCannotBeEncodedFails) {
    auto client = makeClient(srv_.url());
    Json payload = {{"bad", std::string("\xFF\xFE")}};
    auto err = client.requestJSONWithContext("POST", "/reply", &payload, nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err->message(), StartsWith("序列化请求失败: "));
    EXPECT_TRUE(srv_.received().empty());
}

TEST_F(RequestLayerTest, OneClientServesManyThreadsAtOnce) {
    auto client = makeClient(srv_.url());
    reply(200, R"({"ok":true})");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Json out;
                Json payload = {{"i", i}};
                if (client.requestJSONWithContext("POST", "/reply", &payload, &out) || out != Json{{"ok", true}}) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(srv_.received().size(), 80u);
}

}  // namespace
