#pragma once
// The page's invoice list kept on disk while it changes, so that a crash of
// the page's process or of the whole app does not cost the user the list:
// the page offers it back after a reload and on the next start.
//
// The page knows its files by ids that live only as long as this process;
// the file keeps, for each entry, the locator the id stood for (where the
// file is and what it held), so the list can be read again after a restart
// and a file that is gone or changed since shows as such.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clientlib/auth/error.h"
#include "clientlib/auth/source_locator.h"

namespace app {

struct SessionEntry {
    std::string name;
    // Empty for a row of a file this host could not read (a damaged bundle,
    // an entry too large): such a row comes back failed, with `error`.
    auth::SourceLocator source;
    std::string error;
    // What the page recognised in the file: its plain data fields, kept as
    // the page gave them (the host reads none of them).
    auth::Json fields = auth::Json::object();
};

struct InvoiceSession {
    std::string layout;
    // Taken while a batch was still adding to the list: the batch would have
    // sorted the list at its end, so the restore does.
    bool sortPending = false;
    std::vector<SessionEntry> entries;  // in the list's order
};

// The session file, "invoice_session.json" in the tool's configuration
// directory (beside the device state).
class SessionStore {
public:
    static constexpr std::size_t kMaxEntries = 20000;
    static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
    static constexpr int kMaxDepth = 32;

    explicit SessionStore(std::string path) : path_(std::move(path)) {}

    // Writes the list as a whole, atomically; an empty list removes the file.
    ov::Status save(const InvoiceSession& session);
    // The kept list; none when there is no file. A damaged file is moved
    // aside (".bak") so it is not offered again, and reported.
    ov::Result<std::optional<InvoiceSession>> load();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::mutex mutex_;
};

// The file's JSON form and back. Decoding is strict: anything but the form
// written here is an error (the file then counts as damaged).
auth::Json toJson(const InvoiceSession& session);
ov::Result<InvoiceSession> invoiceSessionFromJson(const auth::Json& json);

}  // namespace app
