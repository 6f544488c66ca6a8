// The ledger as the page reaches it (JSON through the bound-method table),
// on a real SQLite file in a temporary data folder: each output route
// records once it went out, nothing when it did not or recording is off,
// and every argument is checked before it reaches the ledger.
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>

#include "app/app.h"
#include "app/fake_context.h"
#include "app/plan_support.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;

Json invoiceJson(const std::string& number, const std::string& sourceId = "") {
    return Json{{"kind", "invoice"}, {"code", "044001900111"}, {"number", number}, {"type", "10"},
                {"date", "2026-11-01"}, {"amount", 100.5}, {"total", 106.53}, {"seller", "某某科技有限公司"},
                {"buyer", "本公司"}, {"fileName", number + ".pdf"}, {"sourceId", sourceId}};
}

Json withLedger(Json options, const std::vector<std::string>& numbers, const std::string& batch = "2026年11月差旅") {
    Json invoices = Json::array();
    for (const auto& n : numbers) invoices.push_back(invoiceJson(n));
    options["ledger"] = Json{{"batch", batch}, {"invoices", invoices}};
    return options;
}

class LedgerMethodsTest : public ovtest::OutputMethodsTest {
protected:
    fs::path ledgerFile() const { return tmp_.path() / "data" / "omvex-invoice-print" / "ledger.sqlite3"; }

    // Routes and batches of what the ledger holds, newest first.
    std::vector<std::string> recorded() {
        auto found = call("QueryLedger", Json::array({Json::object()}));
        EXPECT_TRUE(found.ok()) << found.error().message();
        std::vector<std::string> out;
        if (found.ok())
            for (const auto& e : (*found)["entries"])
                out.push_back(e["route"].get<std::string>() + " " + e["number"].get<std::string>() + " " + e["batch"].get<std::string>());
        return out;
    }
    std::vector<shell::Json> ledgerEvents() {
        std::vector<shell::Json> out;
        for (const auto& [name, payload] : ctx_.events)
            if (name == kLedgerRecordedEvent) out.push_back(payload);
        return out;
    }

    ovtest::ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").c_str()};
};

TEST_F(LedgerMethodsTest, EachOutputRouteRecordsOnceItWentOut) {
    const std::string xlsx = auth::encodeBase64("PK\x03\x04 sheet");
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", xlsx, "xlsx", withLedger({}, {"1"})})).ok());
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.pdf", auth::encodeBase64("%PDF-"), "pdf", withLedger({}, {"2"})})).ok());
    ASSERT_TRUE(call("PrintPreviewWindow", Json::array({withLedger({}, {"3"})})).ok());
    auto merged = call("SaveMergedPdf", Json::array({planWith(onePagePdf()), "m.pdf", "pdf", withLedger({}, {"4"})}));
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    auto printed = call("PrintMergedSheets", Json::array({planWith(onePagePdf()), withLedger(Json{{"direct", true}}, {"5"})}));
    ASSERT_TRUE(printed.ok()) << printed.error().message();
    EXPECT_EQ(*printed, Json(nullptr));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"print 5 2026年11月差旅", "pdf 4 2026年11月差旅", "print 3 2026年11月差旅",
                                                    "pdf 2 2026年11月差旅", "xlsx 1 2026年11月差旅"}));
    EXPECT_EQ(ledgerEvents().size(), 5u);
    EXPECT_EQ(ledgerEvents()[0].dump(), R"({"recorded":1,"route":"xlsx"})");
    // An output without the page's list records nothing.
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"b.xlsx", xlsx, "xlsx"})).ok());
    EXPECT_EQ(recorded().size(), 5u);
    EXPECT_TRUE(fs::exists(ledgerFile()));
}

TEST_F(LedgerMethodsTest, NothingIsRecordedForAnOutputThatDidNotGoOut) {
    ctx_.cancelPrint = true;
    ASSERT_TRUE(call("PrintPreviewWindow", Json::array({withLedger({}, {"1"})})).ok());
    ASSERT_TRUE(call("PrintMergedSheets", Json::array({planWith(onePagePdf()), withLedger({}, {"2"})})).ok());
    ctx_.cancelPrint = false;
    ctx_.printAnswer = ov::Error("打印失败: 打印机不可用");
    EXPECT_FALSE(call("PrintPreviewWindow", Json::array({withLedger({}, {"3"})})).ok());
    // A save that fails, and a plan whose pages must first come as images.
    EXPECT_FALSE(call("SaveGeneratedFile", Json::array({"../x.xlsx", "", "xlsx", withLedger({}, {"4"})})).ok());
    auto asks = call("SaveMergedPdf", Json::array({planWith("%PDF-1.7 damaged"), "m.pdf", "pdf", withLedger({}, {"5"})}));
    ASSERT_TRUE(asks.ok());
    EXPECT_TRUE(asks->contains("needPageImages"));
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(ledgerEvents().empty());
}

TEST_F(LedgerMethodsTest, TheDigestIsTheHostsOwnOfTheFileItRead) {
    const fs::path file = tmp_.path() / "work" / "a.pdf";
    ovtest::writeFileBytes(file, "%PDF-1.7 invoice");
    auto loaded = call("LoadInvoiceFileSources", Json::array({Json::array({file.string()})}));
    ASSERT_TRUE(loaded.ok());
    const std::string id = (*loaded)[0]["sourceId"];
    Json options = withLedger({}, {});
    options["ledger"]["invoices"] = Json::array({invoiceJson("1", id), invoiceJson("2", "f999")});
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", "", "xlsx", options})).ok());
    auto found = call("QueryLedger", Json::array());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ((*found)["entries"][1]["digest"], "f3717db969604d941a6e1ef823cc278ab25d01809231ac1fe47a87199931d4f7");
    EXPECT_EQ((*found)["entries"][0]["digest"], "");  // an id the host never gave
}

TEST_F(LedgerMethodsTest, TheSwitchOffRecordsNothingAndSettingsAreKept) {
    auto settings = call("LoadLedgerSettings", Json::array());
    ASSERT_TRUE(settings.ok()) << settings.error().message();
    EXPECT_EQ(settings->dump(), R"({"recording":true,"told":false,"allowPersonal":true,"units":[]})");
    Json off{{"recording", false}, {"told", true}, {"allowPersonal", false},
             {"units", Json::array({Json{{"name", "某某有限公司"}, {"taxId", "91350100M000100Y43"}}})}};
    ASSERT_TRUE(call("SaveLedgerSettings", Json::array({off})).ok());
    EXPECT_EQ(call("LoadLedgerSettings", Json::array())->dump(), off.dump());
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", "", "xlsx", withLedger({}, {"1"})})).ok());
    EXPECT_TRUE(recorded().empty());
    off["recording"] = true;
    ASSERT_TRUE(call("SaveLedgerSettings", Json::array({off})).ok());
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", "", "xlsx", withLedger({}, {"1"})})).ok());
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(LedgerMethodsTest, LooksUpDeletesClearsAndUndoes) {
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", "", "xlsx", withLedger({}, {"1", "2", "3"})})).ok());
    auto seen = call("LookUpLedger", Json::array({Json::array({Json{{"kind", "invoice"}, {"code", "044001900111"}, {"number", "2"}},
                                                                Json{{"kind", "invoice"}, {"code", "044001900111"}, {"number", "9"}}})}));
    ASSERT_TRUE(seen.ok()) << seen.error().message();
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ((*seen)[0]["route"], "xlsx");
    EXPECT_EQ((*seen)[0]["batch"], "2026年11月差旅");
    EXPECT_EQ((*seen)[0]["times"], 1);
    EXPECT_EQ((*seen)[0]["recordedAt"].get<std::string>().size(), 19u);
    EXPECT_TRUE((*seen)[1].is_null());

    auto found = call("QueryLedger", Json::array({Json{{"number", "2"}}}));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ((*found)["entries"].size(), 1u);
    EXPECT_EQ((*found)["batches"].dump(), R"([{"batch":"2026年11月差旅","count":1,"amount":100.5,"total":106.53}])");
    auto removed = call("DeleteLedgerEntries", Json::array({Json::array({(*found)["entries"][0]["id"]})}));
    ASSERT_TRUE(removed.ok()) << removed.error().message();
    EXPECT_EQ(recorded().size(), 2u);
    EXPECT_EQ(*call("UndoLedgerRemoval", Json::array({(*removed)["removal"]})), Json(true));
    EXPECT_EQ(recorded().size(), 3u);
    auto cleared = call("ClearLedger", Json::array());
    ASSERT_TRUE(cleared.ok());
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(*call("UndoLedgerRemoval", Json::array({(*cleared)["removal"]})), Json(true));
    EXPECT_EQ(recorded().size(), 3u);
}

// Page data is untrusted: each wrong argument is refused with its reason,
// and nothing is written.
TEST_F(LedgerMethodsTest, EveryArgumentIsChecked) {
    Json tooMany = Json::array();
    for (int i = 0; i < 20001; ++i) tooMany.push_back(Json{{"number", "1"}});
    struct Case {
        const char* method;
        Json args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"LookUpLedger", Json::array(), "查询报销记录失败: 参数格式不正确: 第1个参数应为发票列表"},
        {"LookUpLedger", Json::array({Json::array({"x"})}), "查询报销记录失败: 参数格式不正确: 第1张发票应为对象"},
        {"LookUpLedger", Json::array({Json::array({Json{{"number", 5}}})}), "查询报销记录失败: 参数格式不正确: 第1张发票的 number 应为文本"},
        {"LookUpLedger", Json::array({Json::array({Json{{"number", ""}}})}), "查询报销记录失败: 参数格式不正确: 第1张发票没有发票号码"},
        {"LookUpLedger", Json::array({Json::array({Json{{"number", std::string(65, '1')}}})}),
         "查询报销记录失败: 参数格式不正确: 第1张发票的 number 过长"},
        {"LookUpLedger", Json::array({tooMany}), "查询报销记录失败: 参数格式不正确: 发票最多 20000 项"},
        {"QueryLedger", Json::array({"x"}), "查询报销记录失败: 参数格式不正确: 查询条件应为对象"},
        {"QueryLedger", Json::array({Json{{"seller", 1}}}), "查询报销记录失败: 参数格式不正确: 查询条件的 seller 应为文本"},
        {"QueryLedger", Json::array({Json{{"limit", -1}}}), "查询报销记录失败: 参数格式不正确: 查询条件的 limit 应为 0 到 5000 的整数"},
        {"QueryLedger", Json::array({Json{{"limit", 1.5}}}), "查询报销记录失败: 参数格式不正确: 查询条件的 limit 应为 0 到 5000 的整数"},
        {"DeleteLedgerEntries", Json::array({Json::array({"1"})}), "删除报销记录失败: 参数格式不正确: 编号应为正整数"},
        {"DeleteLedgerEntries", Json::array({Json::array({0})}), "删除报销记录失败: 参数格式不正确: 编号应为正整数"},
        {"UndoLedgerRemoval", Json::array({"1"}), "撤销失败: 参数格式不正确: 编号应为正整数"},
        {"SaveLedgerSettings", Json::array({"x"}), "保存报销记录设置失败: 参数格式不正确: 第1个参数应为设置"},
        {"SaveLedgerSettings", Json::array({Json{{"recording", "yes"}}}), "保存报销记录设置失败: recording 应为是或否"},
        {"SaveLedgerSettings", Json::array({Json{{"units", Json::array({Json{{"name", 1}}})}}}), "保存报销记录设置失败: 本单位的 name 应为文本"},
        {"SaveLedgerSettings", Json::array({Json{{"units", Json::array({Json{{"taxId", std::string(33, '9')}}})}}}),
         "保存报销记录设置失败: 本单位的 taxId 过长"},
    };
    for (const auto& c : cases) {
        auto result = call(c.method, c.args);
        ASSERT_FALSE(result.ok()) << c.expected;
        EXPECT_EQ(result.error().message(), c.expected);
    }
    // A bad list sent with an output: the output stands, the page is told.
    Json bad = withLedger({}, {"1"});
    bad["ledger"]["invoices"][0]["amount"] = "100";
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", "", "xlsx", bad})).ok());
    ASSERT_EQ(ledgerEvents().size(), 1u);
    EXPECT_EQ(ledgerEvents()[0]["error"], "记录已打印的发票失败: 参数格式不正确: 第1张发票的 amount 应为数字");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(LedgerMethodsTest, ADamagedLedgerIsToldOnceAndANewOneUsed) {
    fs::create_directories(ledgerFile().parent_path());
    ovtest::writeFileBytes(ledgerFile(), std::string(4096, '\x01'));
    auto settings = call("LoadLedgerSettings", Json::array());
    ASSERT_TRUE(settings.ok()) << settings.error().message();
    EXPECT_THAT((*settings)["notice"].get<std::string>(), ::testing::StartsWith("报销记录文件已损坏（"));
    EXPECT_FALSE(call("LoadLedgerSettings", Json::array())->contains("notice"));
    ASSERT_TRUE(call("SaveGeneratedFile", Json::array({"a.xlsx", "", "xlsx", withLedger({}, {"1"})})).ok());
    EXPECT_EQ(recorded().size(), 1u);
}

}  // namespace
