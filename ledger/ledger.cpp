#include "ledger/ledger.h"

#include <sqlite3.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/time_parts.h"

namespace ledger {

namespace {

constexpr int kSchemaVersion = 1;
// Another window holding the write lock is waited for this long.
constexpr int kBusyMilliseconds = 5000;

// Removed rows are kept for undo; rows of removals older than this are gone
// for good when the ledger is next opened.
constexpr const char* kRemovalKeptFor = "-1 day";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS invoices (
  id INTEGER PRIMARY KEY,
  invoice_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  code TEXT NOT NULL,
  number TEXT NOT NULL,
  type TEXT NOT NULL,
  date TEXT NOT NULL,
  amount REAL,
  total REAL,
  seller TEXT NOT NULL,
  buyer TEXT NOT NULL,
  file_name TEXT NOT NULL,
  digest TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  route TEXT NOT NULL,
  batch TEXT NOT NULL,
  removal INTEGER
);
CREATE INDEX IF NOT EXISTS invoices_by_key ON invoices(invoice_key, removal);
-- AUTOINCREMENT: a removal's id is never given again, so an old undo
-- cannot bring back a newer removal's rows.
CREATE TABLE IF NOT EXISTS removals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  removed_at TEXT NOT NULL
);
)sql";

std::string keyText(const InvoiceKey& key) {
    // The unit separator cannot occur in what the page reads from an invoice.
    return key.kind + '\x1f' + key.code + '\x1f' + key.number;
}

std::string dbError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "无法打开数据库"; }

// One prepared statement; its values are bound, never written into the SQL.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            error_ = dbError(db);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    const std::string& error() const { return error_; }

    void bind(int i, const std::string& text) { sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
    void bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
    void bind(int i, int value) { sqlite3_bind_int(stmt_, i, value); }
    void bind(int i, const std::optional<double>& value) {
        if (value) sqlite3_bind_double(stmt_, i, *value);
        else sqlite3_bind_null(stmt_, i);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code (its text in error()).
    int step() {
        int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) error_ = dbError(db_);
        return rc;
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    std::string text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::optional<double> optionalReal(int col) const {
        if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(stmt_, col);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string error_;
};

ov::Status exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : dbError(db);
        sqlite3_free(message);
        return ov::Error(text);
    }
    return std::nullopt;
}

// A write transaction that rolls back unless committed. IMMEDIATE takes the
// write lock at once, so two windows queue instead of failing halfway.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { began_ = exec(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (!began_ && !done_) exec(db_, "ROLLBACK");
    }
    const ov::Status& began() const { return began_; }
    ov::Status commit() {
        auto err = exec(db_, "COMMIT");
        if (!err) done_ = true;
        return err;
    }

private:
    sqlite3* db_;
    ov::Status began_;
    bool done_ = false;
};

std::string timeText(const char* format) {
    std::time_t now = std::time(nullptr);
    const std::tm local = auth::localParts(now);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

void closeDb(sqlite3* db) {
    if (db) sqlite3_close_v2(db);
}


// Opens `path` and checks it: the database's own integrity check, WAL mode,
// the ledger's tables. The error's text is the cause a damaged file is
// set aside for; `fatal` says the folder itself cannot be used.
ov::Result<sqlite3*> openChecked(const std::string& path, bool& fatal) {
    fatal = false;
    if (auto err = auth::ensurePrivateFile(path)) {
        fatal = true;
        return *err;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string cause = dbError(db);
        closeDb(db);
        fatal = rc == SQLITE_CANTOPEN || rc == SQLITE_PERM || rc == SQLITE_READONLY;
        return ov::Error(cause);
    }
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    sqlite3_extended_result_codes(db, 1);
    {
        Statement check(db, "PRAGMA integrity_check(1)");
        if (!check.ok()) {
            auto cause = check.error();
            closeDb(db);
            return ov::Error(cause);
        }
        rc = check.step();
        if (rc != SQLITE_ROW) {
            auto cause = check.error();
            closeDb(db);
            return ov::Error(cause);
        }
        if (check.text(0) != "ok") {
            auto cause = check.text(0);
            closeDb(db);
            return ov::Error(cause);
        }
    }
    {
        Statement mode(db, "PRAGMA journal_mode=WAL");
        if (!mode.ok() || mode.step() != SQLITE_ROW || mode.text(0) != "wal") {
            auto cause = mode.error().empty() ? std::string("无法使用预写日志") : mode.error();
            closeDb(db);
            return ov::Error(cause);
        }
    }
    // FULL: a commit is on the disk when the call returns, so an output
    // recorded is not lost with the machine's power either. The log is cut
    // back after a checkpoint, so one large output does not leave it large.
    if (auto err = exec(db, "PRAGMA synchronous=FULL; PRAGMA journal_size_limit=4194304")) {
        closeDb(db);
        return *err;
    }
    if (auto err = exec(db, kSchema)) {
        closeDb(db);
        return *err;
    }
    {
        // A file whose tables are someone else's is not a ledger.
        Statement probe(db,
                        "SELECT id, invoice_key, kind, code, number, type, date, amount, total, seller, buyer, "
                        "file_name, digest, recorded_at, route, batch, removal FROM invoices LIMIT 0");
        if (!probe.ok()) {
            auto cause = probe.error();
            closeDb(db);
            return ov::Error(cause);
        }
    }
    exec(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    return db;
}

// Moves the damaged file (and its journal files) aside; the name it took.
ov::Result<std::string> setAside(const std::string& path) {
    std::string target = path + ".damaged-" + timeText("%Y%m%d-%H%M%S");
    for (int n = 2; std::filesystem::exists(auth::pathOf(target)); ++n) target = path + ".damaged-" + timeText("%Y%m%d-%H%M%S") + "-" + std::to_string(n);
    if (auto err = auth::moveReplacing(path, target)) return *err;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string journal = path + suffix;
        std::error_code ec;
        if (std::filesystem::exists(auth::pathOf(journal), ec)) (void)auth::moveReplacing(journal, target + suffix);
    }
    return target;
}

std::string fileNameOf(const std::string& path) { return auth::textOf(auth::pathOf(path).filename()); }

}  // namespace

bool isRoute(const std::string& route) { return route == kRoutePrint || route == kRoutePdf || route == kRouteXlsx; }

std::string localTimeText() { return timeText("%Y-%m-%d %H:%M:%S"); }

ov::Result<std::string> defaultLedgerPath() {
    auto data = auth::userDataDir();
    if (!data) return data.error();
    return *data + "/omvex-invoice-print/ledger.sqlite3";
}

ov::Result<std::unique_ptr<Ledger>> Ledger::open(const std::string& path, std::string* notice) {
    constexpr const char* kStep = "打开报销记录失败";
    auto folder = auth::textOf(auth::pathOf(path).parent_path());
    if (!folder.empty())
        if (auto err = auth::makeDirs(folder, 0700)) return ov::Error::wrap(kStep, *err);
    bool fatal = false;
    auto db = openChecked(path, fatal);
    if (!db) {
        if (fatal) return ov::Error::wrap(kStep, db.error());
        auto aside = setAside(path);
        if (!aside) return ov::Error::wrap(kStep, ov::Error::wrap("报销记录已损坏（" + db.error().message() + "）", aside.error()));
        if (notice)
            *notice = "报销记录文件已损坏（" + db.error().message() + "），已另存为 " + fileNameOf(*aside) +
                      "，并新建了报销记录";
        db = openChecked(path, fatal);
        if (!db) return ov::Error::wrap(kStep, db.error());
    }
    std::unique_ptr<Ledger> ledger(new Ledger(*db, path));
    // Rows removed long ago can no longer be asked back.
    {
        Statement purgeRows(*db,
                            "DELETE FROM invoices WHERE removal IN (SELECT id FROM removals WHERE removed_at < datetime('now', 'localtime', ?1))");
        Statement purgeRemovals(*db, "DELETE FROM removals WHERE removed_at < datetime('now', 'localtime', ?1)");
        if (purgeRows.ok() && purgeRemovals.ok()) {
            purgeRows.bind(1, std::string(kRemovalKeptFor));
            purgeRemovals.bind(1, std::string(kRemovalKeptFor));
            purgeRows.step();
            purgeRemovals.step();
        }
    }
    return ledger;
}

Ledger::~Ledger() { closeDb(db_); }

ov::Result<std::vector<std::optional<Seen>>> Ledger::lookUp(const std::vector<InvoiceKey>& keys) {
    constexpr const char* kStep = "查询报销记录失败";
    std::lock_guard lock(mutex_);
    Statement stmt(db_,
                   "SELECT i.recorded_at, i.route, i.batch, c.n FROM "
                   "(SELECT max(id) AS id, count(*) AS n FROM invoices WHERE invoice_key = ?1 AND removal IS NULL) c "
                   "JOIN invoices i ON i.id = c.id");
    if (!stmt.ok()) return ov::Error::wrap(kStep, stmt.error());
    // One read transaction: the answers agree with each other.
    if (auto err = exec(db_, "BEGIN")) return ov::Error::wrap(kStep, *err);
    std::vector<std::optional<Seen>> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
        stmt.reset();
        stmt.bind(1, keyText(key));
        int rc = stmt.step();
        if (rc == SQLITE_ROW) {
            out.push_back(Seen{stmt.text(0), stmt.text(1), stmt.text(2), static_cast<int>(stmt.int64(3))});
        } else if (rc == SQLITE_DONE) {
            out.push_back(std::nullopt);
        } else {
            auto cause = stmt.error();
            exec(db_, "ROLLBACK");
            return ov::Error::wrap(kStep, cause);
        }
    }
    exec(db_, "COMMIT");
    return out;
}

ov::Status Ledger::record(const std::string& route, const std::string& batch, const std::vector<Invoice>& invoices,
                          const std::string& recordedAt) {
    constexpr const char* kStep = "记录已打印的发票失败";
    if (!isRoute(route)) return ov::Error::wrap(kStep, "输出方式无效");
    if (invoices.empty()) return std::nullopt;
    const std::string when = recordedAt.empty() ? localTimeText() : recordedAt;
    std::lock_guard lock(mutex_);
    Statement insert(db_,
                     "INSERT INTO invoices (invoice_key, kind, code, number, type, date, amount, total, seller, buyer, "
                     "file_name, digest, recorded_at, route, batch) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    if (!insert.ok()) return ov::Error::wrap(kStep, insert.error());
    WriteTransaction tx(db_);
    if (tx.began()) return ov::Error::wrap(kStep, *tx.began());
    for (const auto& inv : invoices) {
        insert.reset();
        insert.bind(1, keyText(inv.key));
        insert.bind(2, inv.key.kind);
        insert.bind(3, inv.key.code);
        insert.bind(4, inv.key.number);
        insert.bind(5, inv.type);
        insert.bind(6, inv.date);
        insert.bind(7, inv.amount);
        insert.bind(8, inv.total);
        insert.bind(9, inv.seller);
        insert.bind(10, inv.buyer);
        insert.bind(11, inv.fileName);
        insert.bind(12, inv.digest);
        insert.bind(13, when);
        insert.bind(14, route);
        insert.bind(15, batch);
        if (insert.step() != SQLITE_DONE) return ov::Error::wrap(kStep, insert.error());
    }
    if (auto err = tx.commit()) return ov::Error::wrap(kStep, *err);
    return std::nullopt;
}

namespace {

constexpr const char* kQueryWhere =
    " WHERE removal IS NULL"
    " AND (?1 = '' OR instr(number, ?1) > 0)"
    " AND (?2 = '' OR instr(seller, ?2) > 0)"
    " AND (?3 = '' OR instr(batch, ?3) > 0)"
    " AND (?4 = '' OR date >= ?4)"
    " AND (?5 = '' OR date <= ?5)";

void bindQuery(Statement& stmt, const Query& q) {
    stmt.bind(1, q.number);
    stmt.bind(2, q.seller);
    stmt.bind(3, q.batch);
    stmt.bind(4, q.from);
    stmt.bind(5, q.to);
}

}  // namespace

ov::Result<QueryResult> Ledger::query(const Query& q) {
    constexpr const char* kStep = "查询报销记录失败";
    std::lock_guard lock(mutex_);
    Statement rows(db_, (std::string("SELECT id, kind, code, number, type, date, amount, total, seller, buyer, file_name, digest, "
                                     "recorded_at, route, batch FROM invoices") +
                         kQueryWhere + " ORDER BY id DESC LIMIT ?6 OFFSET ?7")
                            .c_str());
    Statement batches(db_, (std::string("SELECT batch, count(*), total(amount), total(total) FROM invoices") + kQueryWhere +
                            " GROUP BY batch ORDER BY max(id) DESC")
                               .c_str());
    if (!rows.ok()) return ov::Error::wrap(kStep, rows.error());
    if (!batches.ok()) return ov::Error::wrap(kStep, batches.error());
    if (auto err = exec(db_, "BEGIN")) return ov::Error::wrap(kStep, *err);
    QueryResult out;
    bindQuery(rows, q);
    rows.bind(6, std::max(0, std::min(q.limit, kMaxQueryLimit)));
    rows.bind(7, std::max(0, q.offset));
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        Entry e;
        e.id = rows.int64(0);
        e.invoice.key = {rows.text(1), rows.text(2), rows.text(3)};
        e.invoice.type = rows.text(4);
        e.invoice.date = rows.text(5);
        e.invoice.amount = rows.optionalReal(6);
        e.invoice.total = rows.optionalReal(7);
        e.invoice.seller = rows.text(8);
        e.invoice.buyer = rows.text(9);
        e.invoice.fileName = rows.text(10);
        e.invoice.digest = rows.text(11);
        e.recordedAt = rows.text(12);
        e.route = rows.text(13);
        e.batch = rows.text(14);
        out.entries.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) {
        auto cause = rows.error();
        exec(db_, "ROLLBACK");
        return ov::Error::wrap(kStep, cause);
    }
    bindQuery(batches, q);
    while ((rc = batches.step()) == SQLITE_ROW) {
        BatchTotal b{batches.text(0), static_cast<int>(batches.int64(1)), batches.real(2), batches.real(3)};
        out.matched += b.count;
        out.batches.push_back(std::move(b));
    }
    exec(db_, "COMMIT");
    if (rc != SQLITE_DONE) return ov::Error::wrap(kStep, batches.error());
    return out;
}

ov::Result<std::int64_t> Ledger::removeWhere(const char* where, const std::vector<std::int64_t>& ids) {
    constexpr const char* kStep = "删除报销记录失败";
    std::lock_guard lock(mutex_);
    WriteTransaction tx(db_);
    if (tx.began()) return ov::Error::wrap(kStep, *tx.began());
    // Only the latest removal can be undone: the rows of earlier ones go now.
    if (auto err = exec(db_, "DELETE FROM invoices WHERE removal IS NOT NULL; DELETE FROM removals;"))
        return ov::Error::wrap(kStep, *err);
    Statement removal(db_, "INSERT INTO removals (removed_at) VALUES (?1)");
    if (!removal.ok()) return ov::Error::wrap(kStep, removal.error());
    removal.bind(1, localTimeText());
    if (removal.step() != SQLITE_DONE) return ov::Error::wrap(kStep, removal.error());
    std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement mark(db_, (std::string("UPDATE invoices SET removal = ?1 WHERE removal IS NULL") + where).c_str());
    if (!mark.ok()) return ov::Error::wrap(kStep, mark.error());
    mark.bind(1, id);
    if (!ids.empty()) {
        // The ids go in as one bound JSON array, read back by json_each.
        std::string list = "[";
        for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
        list += "]";
        mark.bind(2, list);
    }
    if (mark.step() != SQLITE_DONE) return ov::Error::wrap(kStep, mark.error());
    if (auto err = tx.commit()) return ov::Error::wrap(kStep, *err);
    return id;
}

ov::Result<std::int64_t> Ledger::remove(const std::vector<std::int64_t>& ids) {
    if (ids.size() > kMaxInvoicesPerCall) return ov::Error("删除报销记录失败: 一次最多删除 " + std::to_string(kMaxInvoicesPerCall) + " 条");
    // Nothing named: nothing to undo either, and the last removal stays undoable.
    if (ids.empty()) return std::int64_t{0};
    return removeWhere(" AND id IN (SELECT value FROM json_each(?2))", ids);
}

ov::Result<std::int64_t> Ledger::clear() { return removeWhere("", {}); }

ov::Result<bool> Ledger::undo(std::int64_t removal) {
    constexpr const char* kStep = "撤销失败";
    std::lock_guard lock(mutex_);
    WriteTransaction tx(db_);
    if (tx.began()) return ov::Error::wrap(kStep, *tx.began());
    Statement gone(db_, "DELETE FROM removals WHERE id = ?1");
    Statement back(db_, "UPDATE invoices SET removal = NULL WHERE removal = ?1");
    if (!gone.ok()) return ov::Error::wrap(kStep, gone.error());
    if (!back.ok()) return ov::Error::wrap(kStep, back.error());
    gone.bind(1, removal);
    if (gone.step() != SQLITE_DONE) return ov::Error::wrap(kStep, gone.error());
    bool kept = sqlite3_changes(db_) > 0;
    back.bind(1, removal);
    if (back.step() != SQLITE_DONE) return ov::Error::wrap(kStep, back.error());
    if (auto err = tx.commit()) return ov::Error::wrap(kStep, *err);
    return kept;
}

}  // namespace ledger
