// The ledger on a real SQLite file in a temporary folder: recording and
// look-up, search, removal and undo, a damaged file set aside, two
// connections on one file, and a process killed while it writes.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>

#include "clientlib/loopback_support.h"
#include "ledger/ledger.h"

namespace {

namespace fs = std::filesystem;
using ledger::Invoice;
using ledger::InvoiceKey;
using ledger::Ledger;

Invoice invoice(const std::string& number, const std::string& seller = "某某科技有限公司", double amount = 100,
                const std::string& date = "2026-11-01", const std::string& code = "044001900111") {
    Invoice inv;
    inv.key = {"invoice", code, number};
    inv.type = "10";
    inv.date = date;
    inv.amount = amount;
    inv.total = amount * 1.06;
    inv.seller = seller;
    inv.buyer = "本公司";
    inv.fileName = number + ".pdf";
    return inv;
}

std::unique_ptr<Ledger> openAt(const fs::path& path, std::string* notice = nullptr) {
    std::string ignored;
    auto opened = Ledger::open(path.string(), notice ? notice : &ignored);
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    return opened.ok() ? std::move(*opened) : nullptr;
}

// What another program sees in the file, through a connection of its own.
std::string scalar(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

class LedgerTest : public ::testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "data" / "omvex-invoice-print" / "ledger.sqlite3"; }
    ovtest::TempDir tmp_;
};

TEST_F(LedgerTest, LivesInTheDataFolderPrivateAndInWalMode) {
    ovtest::ScopedEnv data("XDG_DATA_HOME", (tmp_.path() / "data").c_str());
    auto path = ledger::defaultLedgerPath();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, file().string());
    auto book = openAt(*path);
    ASSERT_TRUE(book);
    ASSERT_FALSE(book->record(ledger::kRoutePrint, "", {invoice("00000001")}));
    struct stat st{};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((*path + "-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(scalar(file(), "PRAGMA journal_mode"), "wal");
}

TEST_F(LedgerTest, RecordsAnOutputAndAnswersEachKey) {
    auto book = openAt(file());
    ASSERT_TRUE(book);
    ASSERT_FALSE(book->record(ledger::kRoutePrint, "2026年11月差旅", {invoice("00000001"), invoice("00000002")},
                              "2026-11-03 09:30:00"));
    ASSERT_FALSE(book->record(ledger::kRoutePdf, "2026年12月", {invoice("00000002")}, "2026-12-01 10:00:00"));
    // A fully digital invoice: its number alone.
    Invoice digital = invoice("26442000000012345678", "数电销售方", 88, "2026-11-05", "");
    digital.key.kind = "digital";
    ASSERT_FALSE(book->record(ledger::kRouteXlsx, "", {digital}, "2026-11-06 08:00:00"));

    auto seen = book->lookUp({{"invoice", "044001900111", "00000001"},
                              {"invoice", "044001900111", "00000002"},
                              {"invoice", "044001900999", "00000001"},  // another code: another invoice
                              {"digital", "", "26442000000012345678"},
                              {"invoice", "044001900111", "99999999"}});
    ASSERT_TRUE(seen.ok()) << seen.error().message();
    ASSERT_EQ(seen->size(), 5u);
    ASSERT_TRUE((*seen)[0]);
    EXPECT_EQ((*seen)[0]->recordedAt, "2026-11-03 09:30:00");
    EXPECT_EQ((*seen)[0]->route, "print");
    EXPECT_EQ((*seen)[0]->batch, "2026年11月差旅");
    EXPECT_EQ((*seen)[0]->times, 1);
    // The latest output, and how often.
    ASSERT_TRUE((*seen)[1]);
    EXPECT_EQ((*seen)[1]->route, "pdf");
    EXPECT_EQ((*seen)[1]->batch, "2026年12月");
    EXPECT_EQ((*seen)[1]->times, 2);
    EXPECT_FALSE((*seen)[2]);
    ASSERT_TRUE((*seen)[3]);
    EXPECT_EQ((*seen)[3]->route, "xlsx");
    EXPECT_FALSE((*seen)[4]);

    EXPECT_EQ(book->record("fax", "", {invoice("1")})->message(), "记录已打印的发票失败: 输出方式无效");
}

TEST_F(LedgerTest, PageTextIsStoredAsValuesNeverAsSql) {
    auto book = openAt(file());
    ASSERT_TRUE(book);
    const std::string hostile = "x'); DROP TABLE invoices; --";
    Invoice inv = invoice("00000001", hostile);
    inv.fileName = hostile;
    ASSERT_FALSE(book->record(ledger::kRoutePrint, hostile, {inv}));
    ledger::Query q;
    q.seller = "'); DROP";
    auto found = book->query(q);
    ASSERT_TRUE(found.ok()) << found.error().message();
    ASSERT_EQ(found->entries.size(), 1u);
    EXPECT_EQ(found->entries[0].invoice.seller, hostile);
    EXPECT_EQ(found->entries[0].batch, hostile);
    q.seller = "%";  // no pattern characters either
    EXPECT_EQ(book->query(q)->matched, 0);
}

TEST_F(LedgerTest, SearchesByNumberSellerDatesAndBatchWithTotalsPerBatch) {
    auto book = openAt(file());
    ASSERT_TRUE(book);
    ASSERT_FALSE(book->record(ledger::kRoutePrint, "11月差旅",
                              {invoice("11110001", "甲公司", 100, "2026-11-01"), invoice("11110002", "乙公司", 50.5, "2026-11-20")}));
    ASSERT_FALSE(book->record(ledger::kRoutePdf, "12月招待", {invoice("22220001", "甲公司", 300, "2026-12-02")}));

    struct Case {
        const char* what;
        ledger::Query query;
        std::vector<std::string> numbers;  // newest first
    };
    auto q = [](auto set) {
        ledger::Query query;
        set(query);
        return query;
    };
    const std::vector<Case> cases = {
        {"all", {}, {"22220001", "11110002", "11110001"}},
        {"number part", q([](auto& x) { x.number = "1110"; }), {"11110002", "11110001"}},
        {"seller", q([](auto& x) { x.seller = "甲"; }), {"22220001", "11110001"}},
        {"batch", q([](auto& x) { x.batch = "招待"; }), {"22220001"}},
        {"from", q([](auto& x) { x.from = "2026-11-20"; }), {"22220001", "11110002"}},
        {"to", q([](auto& x) { x.to = "2026-11-19"; }), {"11110001"}},
        {"from and to", q([](auto& x) { x.from = "2026-11-02", x.to = "2026-12-01"; }), {"11110002"}},
        {"limit", q([](auto& x) { x.limit = 1; }), {"22220001"}},
        {"offset", q([](auto& x) { x.limit = 1, x.offset = 1; }), {"11110002"}},
    };
    for (const auto& c : cases) {
        auto found = book->query(c.query);
        ASSERT_TRUE(found.ok()) << c.what << ": " << found.error().message();
        std::vector<std::string> numbers;
        for (const auto& e : found->entries) numbers.push_back(e.invoice.key.number);
        EXPECT_EQ(numbers, c.numbers) << c.what;
    }
    auto all = book->query({});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->matched, 3);
    ASSERT_EQ(all->batches.size(), 2u);
    EXPECT_EQ(all->batches[0].batch, "12月招待");
    EXPECT_EQ(all->batches[0].count, 1);
    EXPECT_DOUBLE_EQ(all->batches[0].amount, 300);
    EXPECT_EQ(all->batches[1].batch, "11月差旅");
    EXPECT_EQ(all->batches[1].count, 2);
    EXPECT_DOUBLE_EQ(all->batches[1].amount, 150.5);
    EXPECT_DOUBLE_EQ(all->batches[1].total, 150.5 * 1.06);
    // The totals follow the search, whatever the page limit.
    ledger::Query limited;
    limited.limit = 1;
    EXPECT_EQ(book->query(limited)->matched, 3);
}

TEST_F(LedgerTest, RemovesAndClearsWithUndoOfTheLatestRemoval) {
    auto book = openAt(file());
    ASSERT_TRUE(book);
    ASSERT_FALSE(book->record(ledger::kRoutePrint, "", {invoice("1"), invoice("2"), invoice("3")}));
    auto ids = [&] {
        std::vector<std::int64_t> out;
        auto found = book->query({});
        for (const auto& e : found->entries) out.push_back(e.id);
        return out;
    };
    auto before = ids();
    ASSERT_EQ(before.size(), 3u);

    auto removed = book->remove({before[0]});
    ASSERT_TRUE(removed.ok()) << removed.error().message();
    EXPECT_EQ(ids().size(), 2u);
    EXPECT_FALSE((*book->lookUp({{"invoice", "044001900111", "3"}}))[0]);  // removed rows are not seen
    ASSERT_TRUE(book->undo(*removed).ok());
    EXPECT_EQ(ids(), before);

    auto cleared = book->clear();
    ASSERT_TRUE(cleared.ok());
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(book->query({})->matched, 0);
    EXPECT_TRUE(*book->undo(*cleared));
    EXPECT_EQ(ids(), before);
    EXPECT_FALSE(*book->undo(*cleared));  // once

    // A newer removal makes the older one final.
    auto first = book->remove({before[0]});
    auto second = book->remove({before[1]});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_FALSE(*book->undo(*first));
    EXPECT_TRUE(*book->undo(*second));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{before[1], before[2]}));
    // Naming nothing removes nothing and keeps nothing to undo.
    EXPECT_EQ(*book->remove({}), 0);
}

// Not a ledger (any bytes, a database of something else, a ledger with a
// damaged page): set aside under a name of its own, a notice, a new ledger.
TEST_F(LedgerTest, ADamagedFileIsSetAsideWithANoticeAndANewOneStarted) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* cause;  // a part of the notice
    };
    const std::vector<Case> cases = {
        {"not a database", [](const fs::path& p) { ovtest::writeFileBytes(p, std::string(8192, 'x')); }, "file is not a database"},
        {"another program's database",
         [](const fs::path& p) {
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE invoices (a, b)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "no such column"},
        {"a page overwritten",
         [](const fs::path& p) {
             {
                 std::string ignored;
                 auto book = Ledger::open(p.string(), &ignored);
                 std::vector<Invoice> many;
                 for (int i = 0; i < 2000; ++i) many.push_back(invoice(std::to_string(10000000 + i)));
                 ASSERT_FALSE((*book)->record(ledger::kRoutePrint, "", many));
             }
             // Checkpointed into the main file, then a page in its middle spoiled.
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096 * 5);
             f << std::string(4096, '\x5a');
         },
         "报销记录文件已损坏"},
    };
    for (const auto& c : cases) {
        ovtest::TempDir dir;
        const fs::path path = dir.path() / "ledger.sqlite3";
        c.damage(path);
        const auto damagedSize = fs::file_size(path);
        std::string notice;
        auto book = openAt(path, &notice);
        ASSERT_TRUE(book) << c.what;
        EXPECT_THAT(notice, ::testing::HasSubstr(c.cause)) << c.what;
        EXPECT_THAT(notice, ::testing::StartsWith("报销记录文件已损坏（")) << c.what;
        EXPECT_THAT(notice, ::testing::EndsWith("，并新建了报销记录")) << c.what;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("ledger.sqlite3.damaged-") &&
                !e.path().string().ends_with("-wal") && !e.path().string().ends_with("-shm"))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << c.what;
        EXPECT_EQ(fs::file_size(aside[0]), damagedSize) << c.what;
        EXPECT_THAT(notice, ::testing::HasSubstr(aside[0].filename().string())) << c.what;
        // The new ledger works, and is found sound at the next start.
        ASSERT_FALSE(book->record(ledger::kRoutePrint, "", {invoice("1")})) << c.what;
        book.reset();
        notice.clear();
        book = openAt(path, &notice);
        EXPECT_EQ(notice, "") << c.what;
        EXPECT_EQ(book->query({})->matched, 1) << c.what;
    }
}

// No folder can be made where a file stands (root included): an error to
// show, no ledger, no crash.
TEST_F(LedgerTest, APlaceThatCannotHoldTheLedgerIsAnErrorNotACrash) {
    ovtest::writeFileBytes(tmp_.path() / "data", "a file, not a folder");
    std::string notice;
    auto opened = Ledger::open((tmp_.path() / "data" / "ledger.sqlite3").string(), &notice);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error().message(), ::testing::StartsWith("打开报销记录失败: "));
    EXPECT_EQ(notice, "");
    // A folder where the file should be: not set aside as damaged either.
    fs::create_directories(tmp_.path() / "folder" / "ledger.sqlite3");
    opened = Ledger::open((tmp_.path() / "folder" / "ledger.sqlite3").string(), &notice);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error().message(), ::testing::StartsWith("打开报销记录失败: "));
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "folder" / "ledger.sqlite3"));
}

// Two windows: two connections on one file, each seeing the other's outputs.
TEST_F(LedgerTest, TwoConnectionsShareOneFile) {
    auto a = openAt(file());
    auto b = openAt(file());
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(a->record(ledger::kRoutePrint, "A", {invoice("1")}));
    ASSERT_FALSE(b->record(ledger::kRoutePdf, "B", {invoice("2")}));
    auto seen = b->lookUp({{"invoice", "044001900111", "1"}});
    ASSERT_TRUE(seen.ok());
    ASSERT_TRUE((*seen)[0]);
    EXPECT_EQ((*seen)[0]->batch, "A");
    EXPECT_EQ(a->query({})->matched, 2);

    // While one holds the write lock the other waits for it, then writes.
    sqlite3* holder = nullptr;
    sqlite3_open(file().c_str(), &holder);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_FALSE(a->record(ledger::kRoutePrint, "C", {invoice("3")}));
    release.join();
    sqlite3_close(holder);
    EXPECT_EQ(b->query({})->matched, 3);
}

// A process killed while it records: every output it finished is there,
// the one it was writing is not there at all, and the file stays sound.
TEST_F(LedgerTest, AKillDuringRecordingLosesAtMostThatOutput) {
    constexpr int kPerOutput = 400;
    { openAt(file()); }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string ignored;
        auto book = Ledger::open(file().string(), &ignored);
        if (!book) ::_exit(2);
        for (int output = 0;; ++output) {
            std::vector<Invoice> many;
            for (int i = 0; i < kPerOutput; ++i) many.push_back(invoice(std::to_string(output * kPerOutput + i)));
            if ((*book)->record(ledger::kRoutePrint, std::to_string(output), many)) ::_exit(3);
            if (output == 2) (void)!::write(ready[1], "r", 1);
        }
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // three outputs done, more under way
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ::close(ready[0]);
    ::close(ready[1]);

    std::string notice;
    auto book = openAt(file(), &notice);
    ASSERT_TRUE(book);
    EXPECT_EQ(notice, "");
    auto all = book->query({});
    ASSERT_TRUE(all.ok());
    EXPECT_GE(all->matched, 3 * kPerOutput);
    EXPECT_EQ(all->matched % kPerOutput, 0);
    for (const auto& batch : all->batches) EXPECT_EQ(batch.count, kPerOutput) << batch.batch;
    EXPECT_EQ(scalar(file(), "PRAGMA integrity_check"), "ok");
}

}  // namespace
