// The invoice spreadsheet the host writes, read back with openpyxl (a reader
// of its own, not the writer's): widths, formats, frozen bold header,
// filters, real dates; and the books it refuses before writing a byte.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/fake_context.h"
#include "clientlib/loopback_support.h"
#include "sheets/poppler_tools.h"
#include "workbook/invoice_workbook.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Debian's python3, which python3-openpyxl installs into (a python of one's
// own earlier on PATH does not have it).
Json readBack(const fs::path& file) {
    const std::string out = ovtest::run({"/usr/bin/python3", std::string(OV_SOURCE_DIR) + "/tests/workbook/read_xlsx.py", file.string()});
    return Json::parse(out);
}

const Json kBook = Json::parse(R"({"sheets": [
  {"name": "发票统计", "filter": true,
   "columns": [{"header": "文件名", "type": "text", "width": 30}, {"header": "金额", "type": "amount", "width": 9},
               {"header": "开票日期", "type": "date", "width": 12}, {"header": "校验码", "type": "text", "width": 24}],
   "rows": [["a.pdf", 150, "2024-02-29", "12345678901234567890"],
            ["b.pdf", 12.5, "2023-02-29", ""],
            ["c.png", "", "", ""]]},
  {"name": "汇总",
   "columns": [{"header": "类型", "type": "text", "width": 18}, {"header": "张数", "type": "count", "width": 8}],
   "rows": [["发票", 2], ["价税合计（大写）", "壹佰陆拾贰元伍角"]]}]})");

TEST(InvoiceWorkbook, ReadsBackWithItsWidthsFormatsFrozenHeaderFilterAndDates) {
    ovtest::TempDir tmp;
    auto book = workbook::bookFromJson(kBook);
    ASSERT_TRUE(book.ok()) << book.error().message();
    const fs::path file = tmp.path() / "list.xlsx";
    ASSERT_FALSE(workbook::writeBook(*book, file.string()));
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    const Json read = readBack(file);
    ASSERT_EQ(read["sheets"].size(), 2u);
    const Json& list = read["sheets"][0];
    EXPECT_EQ(list["name"], "发票统计");
    EXPECT_EQ(list["freeze"], "A2");
    EXPECT_EQ(list["filter"], "A1:D4");
    // openpyxl reads the width Excel stores: the characters plus padding.
    const double widths[] = {30, 9, 12, 24};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(list["widths"][c].get<double>(), widths[c], 1) << c;
    EXPECT_EQ(list["headerBold"], Json::parse("[true, true, true, true]"));
    const Json& rows = list["rows"];
    EXPECT_EQ(rows[0][1]["v"], "金额");
    EXPECT_EQ(rows[1][1]["v"], 150);
    EXPECT_EQ(rows[1][1]["fmt"], "0.00");
    EXPECT_EQ(rows[2][1]["v"], 12.5);
    EXPECT_EQ(rows[1][2]["v"], Json::parse(R"({"date": "2024-02-29"})"));
    EXPECT_EQ(rows[1][2]["fmt"], "yyyy-mm-dd");
    // No such day: the text stays as it was read.
    EXPECT_EQ(rows[2][2]["v"], "2023-02-29");
    EXPECT_EQ(rows[1][3]["v"], "12345678901234567890");
    EXPECT_TRUE(rows[3][1]["v"].is_null());

    const Json& summary = read["sheets"][1];
    EXPECT_EQ(summary["name"], "汇总");
    EXPECT_EQ(summary["freeze"], "A2");
    EXPECT_TRUE(summary["filter"].is_null());
    EXPECT_EQ(summary["rows"][1][1]["v"], 2);
    EXPECT_EQ(summary["rows"][2][1]["v"], "壹佰陆拾贰元伍角");
}

TEST(InvoiceWorkbook, BooksOutsideTheRulesAreRefusedWithTheirReason) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"sheets": []})", "表格数据无效: 没有工作表"},
        {R"({"sheets": [{"name": "a[1]", "columns": [{"header": "a", "type": "text", "width": 10}], "rows": []}]})",
         "表格数据无效: 工作表名称不正确"},
        {R"({"sheets": [{"name": "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二", "columns": [{"header": "a", "type": "text", "width": 10}], "rows": []}]})",
         "表格数据无效: 工作表名称不正确"},
        {R"({"sheets": [{"name": "s", "columns": [{"header": "a", "type": "formula", "width": 10}], "rows": []}]})",
         "表格数据无效: 列类型不正确"},
        {R"({"sheets": [{"name": "s", "columns": [{"header": "a", "type": "text", "width": 1e9}], "rows": []}]})",
         "表格数据无效: 列宽不正确"},
        {R"({"sheets": [{"name": "s", "columns": [{"header": "a", "type": "text", "width": 10}], "rows": [["x", "y"]]}]})",
         "表格数据无效: 行不正确"},
        {R"({"sheets": [{"name": "s", "columns": [{"header": "a", "type": "text", "width": 10}], "rows": [[{"f": "=1"}]]}]})",
         "表格数据无效: 单元格不正确"},
        {R"({"sheets": [{"name": "s", "columns": [{"header": "a", "type": "text", "width": 10}], "rows": []},
                        {"name": "s", "columns": [{"header": "a", "type": "text", "width": 10}], "rows": []}]})",
         "表格数据无效: 工作表名称重复"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto refused = workbook::bookFromJson(Json::parse(text));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), expected);
    }
    Json tooMany = kBook;
    tooMany["sheets"][0]["rows"] = Json::array();
    for (std::size_t i = 0; i <= workbook::kMaxRows; ++i) tooMany["sheets"][0]["rows"].push_back(Json::array({"x"}));
    auto refused = workbook::bookFromJson(tooMany);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "表格数据无效: 行过多");
}

// Through the bound method: saved under the save rules, a taken name
// numbered, the file shown; a refused book writes nothing.
TEST(InvoiceWorkbook, TheBoundMethodSavesLikeTheOtherSaves) {
    ovtest::TempDir tmp;
    ovtest::ScopedConfigHome configHome{(tmp.path() / "config").string()};
    ovtest::FakeContext ctx;
    ctx.documents = (tmp.path() / "docs").string();
    App app;
    app.startup(ctx);
    auto methods = app.boundMethods();
    const fs::path folder = tmp.path() / "docs" / "Omvex发票打印" / "xlsx";
    for (const char* expected : {"list.xlsx", "list (2).xlsx"}) {
        auto saved = methods.at("SaveInvoiceSpreadsheet")(Json::array({kBook, "list.xlsx", "xlsx"}));
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(*saved, Json((folder / expected).string()));
        EXPECT_EQ(ctx.revealed.back(), (folder / expected).string());
    }
    EXPECT_EQ(readBack(folder / "list (2).xlsx")["sheets"][0]["name"], "发票统计");
    auto refused = methods.at("SaveInvoiceSpreadsheet")(Json::array({Json::parse(R"({"sheets": []})"), "x.xlsx", "xlsx"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "表格数据无效: 没有工作表");
    EXPECT_FALSE(fs::exists(folder / "x.xlsx"));
    app.shutdown();
}

}  // namespace
