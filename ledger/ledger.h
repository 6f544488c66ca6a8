#pragma once
// The ledger of invoices handed out (printed, saved in a merged PDF, exported
// in a spreadsheet), kept between runs in one SQLite file so that an invoice
// handed in again, in a later batch or month, is known as such.
//
// One connection per process, one writer at a time (a mutex here, SQLite's
// own file locks between two windows); the file is in WAL mode, so a reader
// never waits for a writer and a process killed during a write leaves the
// file as it was before that output's transaction. Every statement takes
// the page's values as bound parameters.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clientlib/auth/error.h"

struct sqlite3;

namespace ledger {

// What makes two rows the same invoice: its kind, code and number (the fully
// digital kinds: the number alone, the code empty).
struct InvoiceKey {
    std::string kind;
    std::string code;
    std::string number;
};

struct Invoice {
    InvoiceKey key;
    std::string type;  // the type code as read ("10", "32", "51", …)
    std::string date;
    std::optional<double> amount;
    std::optional<double> total;  // 价税合计
    std::string seller;
    std::string buyer;
    std::string fileName;
    std::string digest;  // SHA-256 of the source file, hex; empty when unknown
};

// One output's invoices as the page sends them, with the user's batch label.
struct OutputRecord {
    std::string batch;
    std::vector<Invoice> invoices;
};

// The routes an output takes.
inline constexpr const char* kRoutePrint = "print";
inline constexpr const char* kRoutePdf = "pdf";
inline constexpr const char* kRouteXlsx = "xlsx";
bool isRoute(const std::string& route);

struct Entry {
    std::int64_t id = 0;
    Invoice invoice;
    std::string recordedAt;  // local time, "YYYY-MM-DD HH:MM:SS"
    std::string route;
    std::string batch;
};

// The latest time an invoice went out, and how often it did.
struct Seen {
    std::string recordedAt;
    std::string route;
    std::string batch;
    int times = 0;
};

struct Query {
    std::string number;  // a part of the number
    std::string seller;  // a part of the seller's name
    std::string batch;   // a part of the batch label
    std::string from;    // invoice date from (YYYY-MM-DD), inclusive
    std::string to;      // invoice date to, inclusive
    int limit = 500;
    int offset = 0;
};

struct BatchTotal {
    std::string batch;
    int count = 0;
    double amount = 0;
    double total = 0;
};

struct QueryResult {
    std::vector<Entry> entries;  // newest first, at most `limit`
    int matched = 0;             // all rows the query matches
    std::vector<BatchTotal> batches;  // per batch over all matched rows
};

// Bounds on what one call may carry: a page that sends more is refused.
inline constexpr std::size_t kMaxInvoicesPerCall = 20000;
inline constexpr std::size_t kMaxTextBytes = 512;
inline constexpr int kMaxQueryLimit = 5000;

class Ledger {
public:
    // Opens (or creates) the ledger at `path` (its folder created, the file
    // mode 0600) and checks its integrity. A file that is not a sound ledger
    // is moved aside (…sqlite3.damaged-<time>) and a new one started; the
    // message for the user then says so (`notice`). Errors only when no
    // ledger can be had at all (the folder cannot be written).
    static ov::Result<std::unique_ptr<Ledger>> open(const std::string& path, std::string* notice);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // For each key (in order) its latest record, if any.
    ov::Result<std::vector<std::optional<Seen>>> lookUp(const std::vector<InvoiceKey>& keys);
    // One output's invoices in one transaction: all rows or none.
    // `recordedAt` empty: now.
    ov::Status record(const std::string& route, const std::string& batch, const std::vector<Invoice>& invoices,
                      const std::string& recordedAt = "");
    ov::Result<QueryResult> query(const Query& q);
    // Takes rows out; the answer names the removal for undo(). Only the last
    // removal can be undone: the one before it is then gone for good.
    ov::Result<std::int64_t> remove(const std::vector<std::int64_t>& ids);
    ov::Result<std::int64_t> clear();
    // Puts back the rows of that removal; false when it is no longer kept.
    ov::Result<bool> undo(std::int64_t removal);

    const std::string& path() const { return path_; }

private:
    Ledger(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ov::Result<std::int64_t> removeWhere(const char* where, const std::vector<std::int64_t>& ids);

    std::mutex mutex_;
    sqlite3* db_;
    std::string path_;
};

// The ledger's place: $XDG_DATA_HOME/omvex-invoice-print/ledger.sqlite3
// (else ~/.local/share/…); on Windows %LocalAppData%\omvex-invoice-print\ledger.sqlite3.
ov::Result<std::string> defaultLedgerPath();

// Local time as the ledger writes it.
std::string localTimeText();

}  // namespace ledger
