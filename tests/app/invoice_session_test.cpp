// The invoice list kept in the session file: saved as the page names it
// (file ids), read back after a restart with fresh ids whose files are
// checked when fetched, cleared with the list, and a damaged file moved
// aside instead of offered.
#include <filesystem>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "app/app.h"
#include "app/fake_context.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;

class InvoiceSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(invoices());
        ovtest::writeFileBytes(invoices() / "a.pdf", "%PDF a");
        ovtest::writeFileBytes(invoices() / "b.png", "png b");
        app_.startup(ctx_);
    }

    fs::path invoices() const { return tmp_.path() / "发票"; }
    fs::path sessionFile() const { return tmp_.path() / "config" / "ov_auth" / "invoice_session.json"; }

    // The folder's files as the page gets them: name -> id.
    std::map<std::string, std::string> listed(App& app) {
        auto records = app.boundMethods().at("LoadInvoiceFileSources")(Json::array({Json::array({invoices().string()})}));
        EXPECT_TRUE(records.ok());
        std::map<std::string, std::string> ids;
        for (const auto& record : *records) ids[record["name"]] = record["sourceId"];
        return ids;
    }

    ov::Result<Json> call(App& app, const std::string& method, Json args = Json::array()) {
        return app.boundMethods().at(method)(args);
    }

    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome configHome_{(tmp_.path() / "config").string()};
    ovtest::FakeContext ctx_;
    App app_;
};

TEST_F(InvoiceSessionTest, TheListComesBackAfterARestartWithItsOrderLayoutAndFields) {
    auto ids = listed(app_);
    const Json fieldsB = {{"invoiceNumber", "20000002"}, {"invoiceAmount", 12.5}, {"ticket", {{"seat", nullptr}}}};
    const Json list = {{"layout", "quad"},
                       {"sortPending", true},
                       {"entries",
                        {{{"sourceId", ids["b.png"]}, {"name", "b.png"}, {"fields", fieldsB}},
                         {{"sourceId", ids["a.pdf"]}, {"name", "a.pdf"}, {"fields", Json::object()}}}}};
    auto saved = call(app_, "SaveInvoiceSession", Json::array({list}));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_TRUE(saved->is_null());

    // On disk: where each file is and what it held, never the page's ids.
    struct stat st {};
    ASSERT_EQ(::stat(sessionFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const Json kept = Json::parse(ovtest::readFileBytes(sessionFile()));
    EXPECT_EQ(kept["entries"][0]["source"],
              Json({{"path", (invoices() / "b.png").string()}, {"sha256", auth::sha256Hex("png b")}}));
    EXPECT_EQ(kept.dump().find("sourceId"), std::string::npos);
    // Written whole through a file of its own: nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(sessionFile().parent_path()), fs::directory_iterator()), 1);

    // Another process: the ids it gives are its own, and name the same files.
    App restarted;
    restarted.startup(ctx_);
    auto loaded = call(restarted, "LoadInvoiceSession");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ((*loaded)["layout"], "quad");
    EXPECT_EQ((*loaded)["sortPending"], true);
    ASSERT_EQ((*loaded)["entries"].size(), 2u);
    EXPECT_EQ((*loaded)["entries"][0]["name"], "b.png");
    EXPECT_EQ((*loaded)["entries"][0]["fields"], fieldsB);
    EXPECT_EQ((*loaded)["entries"][1]["name"], "a.pdf");
    const std::string idB = (*loaded)["entries"][0]["sourceId"];
    const std::string idA = (*loaded)["entries"][1]["sourceId"];
    EXPECT_EQ(*restarted.sourceFile(idB), "png b");
    EXPECT_EQ(*restarted.sourceFile(idA), "%PDF a");
    // A file listed again later keeps the id the kept list gave it.
    EXPECT_EQ(listed(restarted)["b.png"], idB);

    // Gone or changed since: the source route says which.
    ovtest::writeFileBytes(invoices() / "b.png", "png b, edited");
    fs::remove(invoices() / "a.pdf");
    EXPECT_EQ(restarted.sourceFile(idB).error().message(), "文件已改变: " + (invoices() / "b.png").string());
    EXPECT_EQ(restarted.sourceFile(idA).error().message(), "文件已不存在: " + (invoices() / "a.pdf").string());
}

TEST_F(InvoiceSessionTest, AnEmptyListRemovesTheFileAndNothingIsOffered) {
    auto ids = listed(app_);
    const Json one = {{"layout", "dual"}, {"entries", {{{"sourceId", ids["a.pdf"]}, {"name", "a.pdf"}, {"fields", Json::object()}}}}};
    ASSERT_TRUE(call(app_, "SaveInvoiceSession", Json::array({one})).ok());
    ASSERT_TRUE(fs::exists(sessionFile()));
    ASSERT_TRUE(call(app_, "SaveInvoiceSession", Json::array({{{"layout", "dual"}, {"entries", Json::array()}}})).ok());
    EXPECT_FALSE(fs::exists(sessionFile()));
    auto loaded = call(app_, "LoadInvoiceSession");
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->is_null());
    // Clearing what is already clear is no error either.
    EXPECT_TRUE(call(app_, "SaveInvoiceSession", Json::array({{{"entries", Json::array()}}})).ok());
}

TEST_F(InvoiceSessionTest, EntriesOfFilesTheHostNeverReadAreLeftOut) {
    auto ids = listed(app_);
    const Json list = {{"entries",
                        {{{"sourceId", "f999"}, {"name", "x.pdf"}},
                         {{"name", "no-id.pdf"}},
                         {{"sourceId", ids["a.pdf"]}, {"name", "a.pdf"}, {"fields", "not an object"}}}}};
    ASSERT_TRUE(call(app_, "SaveInvoiceSession", Json::array({list})).ok());
    auto loaded = call(app_, "LoadInvoiceSession");
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ((*loaded)["entries"].size(), 1u);
    EXPECT_EQ((*loaded)["entries"][0]["name"], "a.pdf");
    EXPECT_EQ((*loaded)["entries"][0]["fields"], Json::object());
    EXPECT_THAT(ctx_.logText.str(), ::testing::HasSubstr("ERR | 保存发票列表: 未知的文件 x.pdf\n"));

    auto refused = call(app_, "SaveInvoiceSession", Json::array({"text"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "保存发票列表失败: 参数格式不正确: 第1个参数应为发票列表");
}

TEST_F(InvoiceSessionTest, FailedRowsAndNamesThatAreNotUtf8ComeBackAfterARestart) {
    // "发票.pdf" in GBK, as unpacked on Linux from an archive made on Chinese
    // Windows; a damaged bundle beside it has a failed row and no id.
    const std::string gbk = "\xb7\xa2\xc6\xb1.pdf";
    ovtest::writeFileBytes(invoices() / gbk, "%PDF gbk");
    ovtest::writeFileBytes(invoices() / "broken.zip", "not a zip");
    auto records = call(app_, "LoadInvoiceFileSources", Json::array({Json::array({invoices().string()})}));
    ASSERT_TRUE(records.ok()) << records.error().message();
    Json entries = Json::array();
    for (const auto& record : *records) {
        Json entry{{"sourceId", record.value("sourceId", "")}, {"name", record["name"]}, {"fields", Json::object()}};
        if (record.contains("error")) entry["error"] = record["error"];
        entries.push_back(entry);
    }
    ASSERT_EQ(entries.size(), 4u) << records->dump();
    EXPECT_EQ(entries[2]["name"], "broken.zip");
    EXPECT_EQ(entries[3]["name"], "发票.pdf");
    const std::string cause = entries[2]["error"];
    EXPECT_THAT(cause, ::testing::StartsWith("读取压缩包失败: "));
    ASSERT_TRUE(call(app_, "SaveInvoiceSession", Json::array({{{"entries", entries}}})).ok());

    App restarted;
    restarted.startup(ctx_);
    auto loaded = call(restarted, "LoadInvoiceSession");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    const Json& back = (*loaded)["entries"];
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[2], Json({{"name", "broken.zip"}, {"error", cause}, {"fields", Json::object()}}));
    EXPECT_EQ(back[3]["name"], "发票.pdf");
    auto bytes = restarted.sourceFile(back[3]["sourceId"]);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    EXPECT_EQ(*bytes, "%PDF gbk");
}

TEST_F(InvoiceSessionTest, ADamagedFileIsMovedAsideAndReported) {
    const std::string sha(64, 'a');
    const std::string entry = R"({"name":"a.pdf","source":{"path":"/x/a.pdf","sha256":")" + sha + R"("},"fields":{}})";
    struct Case {
        std::string content;
        std::string cause;
    };
    const Case cases[] = {
        {"{not json", "不是有效的 JSON"},
        {"[]", "格式无效"},
        {R"({"version":2,"entries":[]})", "版本不支持"},
        {R"({"version":1,"entries":{}})", "格式无效"},
        {R"({"version":1,"entries":[{"name":"a.pdf","source":{"path":"/x/a.pdf","sha256":"short"},"fields":{}}]})", "文件位置无效"},
        {R"({"version":1,"entries":[{"name":"a.pdf","source":{"path":"","sha256":")" + sha + R"("},"fields":{}}]})", "文件位置无效"},
        {R"({"version":1,"entries":[{"name":1,"source":{},"fields":{}}]})", "格式无效"},
        {R"({"version":1,"entries":[)" + entry + R"(],"layout":[]})", "格式无效"},
        {R"({"version":1,"entries":[)" + entry + R"(],"sortPending":"yes"})", "格式无效"},
        {R"({"version":1,"entries":[{"name":"a.pdf","source":{"path":"/x/a.pdf","sha256":")" + sha +
             R"("},"fields":{"a":)" + std::string(40, '[') + std::string(40, ']') + "}}]}",
         "嵌套过深"},
    };
    fs::create_directories(sessionFile().parent_path());
    for (const auto& c : cases) {
        ovtest::writeFileBytes(sessionFile(), c.content);
        auto loaded = call(app_, "LoadInvoiceSession");
        ASSERT_FALSE(loaded.ok()) << c.content;
        EXPECT_EQ(loaded.error().message(), "读取发票列表失败: 发票列表文件已损坏: " + c.cause) << c.content;
        EXPECT_FALSE(fs::exists(sessionFile()));
        EXPECT_EQ(ovtest::readFileBytes(sessionFile().string() + ".bak"), c.content);
        auto again = call(app_, "LoadInvoiceSession");
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(again->is_null());
    }
    // The well-formed one, for contrast.
    ovtest::writeFileBytes(sessionFile(), R"({"version":1,"layout":"single","entries":[)" + entry + "]}");
    auto loaded = call(app_, "LoadInvoiceSession");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ((*loaded)["layout"], "single");
    EXPECT_EQ((*loaded)["sortPending"], false);
}

TEST(InvoiceSessionWithoutConfigDir, SavingAndLoadingSayWhy) {
    ovtest::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ovtest::ScopedEnv home("HOME", nullptr);
    ovtest::FakeContext ctx;
    App app;
    app.startup(ctx);
    auto saved = app.SaveInvoiceSession(Json::object());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->message(), "保存发票列表失败: 读取系统配置目录失败: 未设置 $XDG_CONFIG_HOME 或 $HOME 环境变量");
    auto loaded = app.LoadInvoiceSession();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "读取发票列表失败: 读取系统配置目录失败: 未设置 $XDG_CONFIG_HOME 或 $HOME 环境变量");
}

}  // namespace
