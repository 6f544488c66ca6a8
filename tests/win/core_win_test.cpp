// The host's core on Windows with Chinese names throughout: the file bridge
// reading and saving (Documents), the ledger on a real SQLite file, the
// spreadsheet written and read back, the summary marks as PDF text, the
// photo step this build leaves out, and the per-user copy's questions.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <sqlite3.h>
#include <windows.h>
#include <zip.h>

#include "app/app.h"
#include "app/fake_context.h"
#include "app/per_user_copy.h"
#include "app/processors.h"
#include "app/update_install.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/loopback_support.h"
#include "ledger/ledger.h"
#include "sheets/sheet_marks.h"
#include "workbook/invoice_workbook.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CoreWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_.documents = auth::textOf(tmp_.path() / u8"我的文档");
        app_.startup(ctx_);
    }
    // Where a relative target such as "pdf" lands: below the Documents folder.
    fs::path saved(const std::string& name) const {
        return tmp_.path() / u8"我的文档" / u8"Omvex发票打印" / auth::pathOf(name);
    }
    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome configHome_{auth::textOf(tmp_.path() / u8"配置")};
    ovtest::FakeContext ctx_;
    App app_;
};

TEST_F(CoreWinTest, ReadsDroppedFilesUnderChineseNames) {
    const fs::path folder = tmp_.path() / u8"发票 二〇二六";
    fs::create_directories(folder);
    const std::string pdf = "%PDF-1.7\n% 发票\n%%EOF\n";
    ovtest::writeFileBytes(folder / u8"电子发票（一）.pdf", pdf);
    auto files = app_.LoadInvoiceFiles({auth::textOf(folder / u8"电子发票（一）.pdf")});
    ASSERT_TRUE(files.ok()) << files.error().message();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].Name, "电子发票（一）.pdf");
    EXPECT_EQ((*files)[0].Error, "");
    EXPECT_EQ((*files)[0].Content, auth::encodeBase64(pdf));
}

TEST_F(CoreWinTest, SavesUnderDocumentsAndNumbersASecondSaveOfOneName) {
    auto first = app_.SaveGeneratedFile("汇总 报表.csv", "发票号码,金额\n", "pdf");
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(auth::pathOf(*first), saved("pdf/汇总 报表.csv"));
    auto second = app_.SaveGeneratedFile("汇总 报表.csv", "second", "pdf");
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(auth::pathOf(*second), saved("pdf/汇总 报表 (2).csv"));
    EXPECT_EQ(ovtest::readFileBytes(saved("pdf/汇总 报表.csv")), "发票号码,金额\n");
    EXPECT_FALSE(app_.ShowSavedFile(*second));
}

TEST(CoreWinFiles, RenamesOverAnExistingFile) {
    ovtest::TempDir tmp;
    const std::string from = auth::textOf(tmp.path() / u8"新.pdf"), to = auth::textOf(tmp.path() / u8"旧.pdf");
    ovtest::writeFileBytes(auth::pathOf(from), "new");
    ovtest::writeFileBytes(auth::pathOf(to), "old");
    EXPECT_FALSE(auth::moveReplacing(from, to));
    EXPECT_EQ(ovtest::readFileBytes(auth::pathOf(to)), "new");
    EXPECT_FALSE(fs::exists(auth::pathOf(from)));
    auto created = auth::createNewFile(to);
    ASSERT_TRUE(created.ok());
    EXPECT_FALSE(*created) << "an existing file is not claimed again";
}

ledger::Invoice invoice(const std::string& number) {
    ledger::Invoice inv;
    inv.key = {"invoice", "044001900111", number};
    inv.type = "10";
    inv.date = "2026-11-01";
    inv.amount = 100;
    inv.total = 106;
    inv.seller = "某某科技有限公司";
    inv.buyer = "本公司";
    inv.fileName = number + "号发票.pdf";
    return inv;
}

TEST(CoreWinLedger, RecordsInARealSqliteFileAndSetsADamagedOneAside) {
    ovtest::TempDir tmp;
    const fs::path file = tmp.path() / u8"账本 目录" / "ledger.sqlite3";
    {
        std::string notice;
        auto book = ledger::Ledger::open(auth::textOf(file), &notice);
        ASSERT_TRUE(book.ok()) << book.error().message();
        ASSERT_FALSE((*book)->record(ledger::kRoutePrint, "第一批", {invoice("1"), invoice("2")}));
    }
    {
        std::string notice;
        auto book = ledger::Ledger::open(auth::textOf(file), &notice);
        ASSERT_TRUE(book.ok()) << book.error().message();
        auto all = (*book)->query({});
        ASSERT_TRUE(all.ok());
        ASSERT_EQ(all->matched, 2);
        EXPECT_EQ(all->entries[0].invoice.seller, "某某科技有限公司");
        EXPECT_EQ(all->entries[0].batch, "第一批");
    }
    // Another program's connection sees the rows (SQLite takes UTF-8 paths).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(auth::textOf(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int(stmt, 0), 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    ovtest::writeFileBytes(file, std::string(4096, 'x'));
    std::string notice;
    auto fresh = ledger::Ledger::open(auth::textOf(file), &notice);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_NE(notice, "");
    EXPECT_EQ((*fresh)->query({})->matched, 0);
    int asides = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = auth::textOf(entry.path().filename());
        if (name.starts_with("ledger.sqlite3.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")) ++asides;
    }
    EXPECT_EQ(asides, 1);
}

// One entry of a ZIP archive (the spreadsheet) as text.
std::string entryText(const fs::path& archive, const char* name) {
    int err = 0;
    zip_t* za = zip_open(auth::textOf(archive).c_str(), ZIP_RDONLY, &err);
    if (!za) return "<no archive>";
    std::string out = "<no entry>";
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(za, name, 0)) {
            out.assign(st.size, '\0');
            if (zip_fread(f, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out = "<short>";
            zip_fclose(f);
        }
    }
    zip_close(za);
    return out;
}

TEST_F(CoreWinTest, TheSpreadsheetIsWrittenUnderAChineseNameAndReadsBack) {
    workbook::Book book;
    workbook::Worksheet sheet;
    sheet.name = "发票清单";
    sheet.filter = true;
    sheet.columns = {{"销售方", workbook::ColumnType::Text, 20}, {"金额", workbook::ColumnType::Amount, 10}};
    sheet.rows = {{std::string("某某科技有限公司"), 1234.5}};
    book.sheets.push_back(sheet);
    auto path = app_.SaveInvoiceSpreadsheet(book, "发票清单.xlsx", "xlsx");
    ASSERT_TRUE(path.ok()) << path.error().message();
    const fs::path file = saved("xlsx/发票清单.xlsx");
    EXPECT_EQ(auth::pathOf(*path), file);
    EXPECT_THAT(entryText(file, "xl/workbook.xml"), HasSubstr("发票清单"));
    // Rows are written as they come (the strings inline, not shared).
    const std::string rows = entryText(file, "xl/worksheets/sheet1.xml");
    EXPECT_THAT(rows, HasSubstr("某某科技有限公司"));
    EXPECT_THAT(rows, HasSubstr("1234.5"));
    EXPECT_FALSE(fs::exists(saved("xlsx/发票清单.xlsx.part")));
}

// The marks' page content, decoded.
std::string marksContent(const sheets::Sheet& sheet, std::string* baseFont = nullptr) {
    auto bytes = sheets::marksDocument({&sheet});
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    if (!bytes.ok()) return {};
    QPDF pdf;
    pdf.processMemoryFile("marks", bytes->data(), bytes->size());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    EXPECT_EQ(pages.size(), 1u);
    if (baseFont)
        *baseFont = pages[0].getObjectHandle().getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").getName();
    std::string content;
    for (auto& stream : pages[0].getPageContents()) {
        auto data = stream.getStreamData();
        content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return content;
}

struct MarkCase {
    const char* label;
    std::string text;
    sheets::Mark::Align align;
    double maxWidth;
    const char* shown;   // the text as the font's UTF-16 codes
    const char* placed;  // its text matrix
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.label; }

class MarksWinTest : public ::testing::TestWithParam<MarkCase> {};

// Ideographs a full em, ASCII half, placed about the anchor (x 100, baseline
// 50 from the top of a 200-point sheet) as the page's canvas places them.
TEST_P(MarksWinTest, AreTextInTheStandardSongFontPlacedByTheirDeclaredWidths) {
    const MarkCase& c = GetParam();
    sheets::Sheet sheet;
    sheet.width = 300;
    sheet.height = 200;
    sheets::Mark mark;
    mark.text = c.text;
    mark.x = 100;
    mark.y = 50;
    mark.size = 10;
    mark.align = c.align;
    mark.maxWidth = c.maxWidth;
    sheet.marks.push_back(mark);
    std::string font;
    const std::string content = marksContent(sheet, &font);
    EXPECT_EQ(font, "/STSong-Light-UniGB-UTF16-H");
    EXPECT_THAT(content, HasSubstr(std::string("<") + c.shown + "> Tj"));
    EXPECT_THAT(content, HasSubstr(std::string(c.placed) + " Tm"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MarksWinTest,
    ::testing::Values(
        MarkCase{"leftIdeographs", "合计", sheets::Mark::Align::Left, 0, "54088BA1", "1.000 0 0 1 100.000 150.000"},
        MarkCase{"rightAscii", "A1", sheets::Mark::Align::Right, 0, "00410031", "1.000 0 0 1 90.000 150.000"},
        MarkCase{"centredMixed", "共2张", sheets::Mark::Align::Center, 0, "517100325F20", "1.000 0 0 1 87.500 150.000"},
        MarkCase{"squeezed", "合计合计", sheets::Mark::Align::Left, 20, "54088BA154088BA1", "0.500 0 0 1 100.000 150.000"},
        MarkCase{"damagedByteAndAstral", "\xff\xf0\x9f\x98\x80", sheets::Mark::Align::Left, 0, "FFFDD83DDE00",
                 "1.000 0 0 1 100.000 150.000"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MarksWin, RulesAreStrokedWithTheirDash) {
    sheets::Sheet sheet;
    sheet.height = 200;
    sheets::Mark line;
    line.kind = sheets::Mark::Kind::Line;
    line.x = 10, line.y = 20, line.x2 = 110, line.y2 = 20;
    line.dash = {3, 2};
    sheets::Mark box;
    box.kind = sheets::Mark::Kind::Rect;
    box.x = 10, box.y = 30, box.width = 50, box.height = 40;
    sheet.marks = {line, box};
    const std::string content = marksContent(sheet);
    EXPECT_THAT(content, HasSubstr("[3.000 2.000 ] 0 d"));
    EXPECT_THAT(content, HasSubstr("10.000 180.000 m 110.000 180.000 l S"));
    EXPECT_THAT(content, HasSubstr("10.000 130.000 50.000 40.000 re S"));
}

// Tesseract is not built for Windows: the page is told so.
TEST_F(CoreWinTest, ReadingAPhotosTextSaysItIsNotBuilt) {
    bridge::PictureArg picture;
    picture.bytes = "\xff\xd8\xff";
    auto text = app_.ReadInvoicePageText(picture);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "此版本未包含文字识别功能（Windows 版未内置 Tesseract）");
}

}  // namespace

namespace {

// The stand-in program built beside this test, copied to `to`.
fs::path standInAt(const fs::path& to) {
    auto self = runningExecutablePath();
    fs::create_directories(to.parent_path());
    if (self) fs::copy_file(auth::pathOf(*self).parent_path() / "stand_in_program.exe", to);
    return to;
}

struct VersionCase {
    const char* label;
    const char* answer;
    int waitSeconds;       // as long as Wine on a loaded machine may take to start it, but for the one that never answers
    const char* expected;  // the version, or the error's end
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.label; }

// Ends the process whose id a stand-in wrote to `pidFile`, if it did, and
// waits for its end: a child left running would hold the test's output.
void endProcessNamedIn(const fs::path& pidFile) {
    DWORD pid = 0;
    if (!(std::ifstream(pidFile) >> pid)) return;
    HANDLE child = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!child) return;
    ::TerminateProcess(child, 0);
    ::WaitForSingleObject(child, INFINITE);
    ::CloseHandle(child);
}

class AskVersionWinTest : public ::testing::TestWithParam<VersionCase> {};

// A per-user copy is asked its version in a process of its own, with a
// bound on the wait.
TEST_P(AskVersionWinTest, GivesTheVersionOrSaysWhyNot) {
    const VersionCase& c = GetParam();
    ovtest::TempDir tmp;
    const fs::path copy = standInAt(tmp.path() / u8"用户 程序" / "omvex-invoice-print.exe");
    ovtest::ScopedEnv answer("OV_TEST_STAND_IN_VERSION", c.answer);
    const fs::path childPid = tmp.path() / "child.pid";
    ovtest::ScopedEnv pidFile("OV_TEST_STAND_IN_ORPHAN_PID", auth::textOf(childPid).c_str());
    auto version = askVersion(auth::textOf(copy), std::chrono::seconds(c.waitSeconds));
    endProcessNamedIn(childPid);
    if (std::string(c.expected).find(':') == std::string::npos) {
        ASSERT_TRUE(version.ok()) << version.error().message();
        EXPECT_EQ(*version, c.expected);
    } else {
        ASSERT_FALSE(version.ok());
        EXPECT_EQ(version.error().message(), auth::textOf(copy) + c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AskVersionWinTest,
                         ::testing::Values(VersionCase{"aVersion", "26.7.1", 120, "26.7.1"},
                                           VersionCase{"notAVersion", "soon", 120, ": 没有给出版本号"},
                                           VersionCase{"noAnswer", "hang", 3, ": 没有在 3000 毫秒内应答"},
                                           // Ends as the asked program ends, though its child keeps the pipe.
                                           VersionCase{"answerThenAChildHoldsThePipe", "orphan:26.7.2", 120, "26.7.2"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PerUserCopyWin, ANewerCopyRunsAndAnOlderOneGoes) {
    ovtest::TempDir tmp;
    const fs::path copy = standInAt(tmp.path() / u8"用户 程序" / "omvex-invoice-print.exe");
    const std::string self = auth::textOf(tmp.path() / "installed" / "omvex-invoice-print.exe");
    ovtest::ScopedEnv answer("OV_TEST_STAND_IN_VERSION", "26.7.1");
    shell::Logger logger;
    EXPECT_TRUE(userCanReplace(auth::textOf(copy)));
    auto chosen = chooseCopy(auth::textOf(copy), self, "26.0.0", logger, std::chrono::seconds(60));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(auth::pathOf(*chosen), copy);
    EXPECT_FALSE(chooseCopy(auth::textOf(copy), self, "27.0.0", logger, std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(copy)) << "a copy the installed program has caught up with is removed";
}

TEST(ProcessorsWin, TheProcessMayRunOnAtLeastOne) { EXPECT_GE(app::usableProcessorCount(), 1); }

}  // namespace
