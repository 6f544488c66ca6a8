#pragma once
// The shared client of the maker's JSON API, with the pending-update record,
// the invoice file reading and the per-user state file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"
#include "clientlib/auth/source_locator.h"

namespace auth {

using Json = nlohmann::ordered_json;

struct ClientConfig {
    std::string ProductCode = "fp";
    std::string ServerURL;          // https, no path
    std::string ConfigDir = "ov_auth";
    std::string CurrentVersion;
};

// The configuration fixed by the build settings.
ClientConfig defaultClientConfig();

struct InvoiceFileData {
    std::string Name;
    std::string MimeType;
    std::string Content;  // standard base64
    // Where it was read from and what it held (for a file inside a bundle,
    // the archive and the entry): the host names the file to the page by an
    // id for this later (it is never sent to the page).
    SourceLocator Source;
    // A file (or a whole bundle) that could not be read: why. The page shows
    // it as a failed row; such a record has no content.
    std::string Error;
    // A file not taken at all (not an invoice's type, empty, gone, not
    // readable): why, in a few words. The page names it in its notice of
    // skipped files and gives it no row; such a record has nothing else.
    std::string Skipped;
    // A PDF over its kind's limit (its `Error` says so) that the page can
    // still import page by page through the source route, asked again with
    // `overLimits`: its size; 0 for any other record.
    std::uint64_t TooLarge = 0;
};

struct UpdateCheckResult {
    bool HasUpdate = false;
    std::string LatestVersion;
    bool ForceUpdate = false;
    std::string Changelog;
    std::string DownloadURL;
    std::string SHA256;
    std::string PublishedAt;
    std::string Message;
};

struct updateInfo {
    std::string DownloadURL;
    std::string SHA256;
    std::string Version;
};

struct AuthState {
    std::string DeviceID;
};

// JSON with the keys of the page and the server, in their documented order.
Json toJson(const InvoiceFileData& file);
Json toJson(const UpdateCheckResult& result);
// Fills `result` from a server answer: unknown keys are ignored, missing or
// null keys keep their zero values, a key of the wrong type is an error.
ov::Status fromJson(const Json& answer, UpdateCheckResult& result);

class APIClient {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{8000};
    static constexpr std::size_t kMaxAnswerBytes = 2097152;

    explicit APIClient(ClientConfig cfg, std::chrono::milliseconds timeout = kRequestTimeout);
    ~APIClient();
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const ClientConfig& config() const { return cfg_; }

    // One HTTP exchange with a JSON body each way (payload and out optional).
    ov::Status requestJSONWithContext(const std::string& method, const std::string& path,
                                      const Json* payload, Json* out);

    // Invoice files and folders read for the page.
    // Largest file handed to the page: its base64 (4/3 of it) must still fit
    // in one string of the page's script engine (2^31 - 1 characters), with
    // room to spare for the rest of the answer. Invoices are far smaller.
    static constexpr std::uint64_t kMaxInvoiceFileBytes = std::uint64_t{1} << 30;
    // The largest file of one accepted kind (its MIME type) that is read for
    // the page at all: far above any invoice of that kind, low enough that
    // one file keeps within what the page's process and the host may spend
    // on it. A larger file is a failed record saying so, read no further.
    static std::uint64_t maxInvoiceFileBytes(const std::string& mimeType);
    // Without `withContent` the records carry no base64 (the files are still
    // read through and hashed, never held whole, so the same files fail the
    // same way). A bundle
    // (".zip"), named or in a folder, gives its accepted entries in its own
    // order, or one record with the `Error` that kept it from being read.
    // `overLimits` (without content only): a PDF over its kind's limit is
    // read all the same, up to kMaxInvoiceFileBytes (the user asked for it;
    // the page reads it a part at a time).
    ov::Result<std::vector<InvoiceFileData>> LoadInvoiceFiles(const std::vector<std::string>& paths,
                                                              bool withContent = true, bool overLimits = false);

    // State file (device identity).
    ov::Result<std::string> AuthStatePath();
    ov::Result<AuthState> loadOrCreateAuthState();
    ov::Status saveAuthState(const AuthState& state);

    // Endpoint paths under the base URL.
    static constexpr const char* kUpdateCheckPath = "/api/v1/client/update/check";
    static constexpr const char* kWishSubmitPath = "/api/v1/wish/submit";
    // Fewest code points a wish may have after trimming.
    static constexpr std::size_t kMinWishCodePoints = 10;

    // Endpoints and the pending update.
    ov::Result<UpdateCheckResult> CheckAppUpdate(const std::string& deviceId, const std::string& platform,
                                                 const std::string& arch);
    ov::Status SubmitWish(const std::string& deviceId, const std::string& feature, const std::string& phone);
    void RememberPendingUpdate(const UpdateCheckResult& result);
    ov::Result<updateInfo> GetPendingUpdateByURL(const std::string& url);

private:
    ClientConfig cfg_;
    std::chrono::milliseconds timeout_;
    struct Http;
    std::unique_ptr<Http> client_;  // the one HTTP client of all requests
    std::mutex authStateMu_;        // serialises first uses of the state file (threads; processes via flock)
    std::mutex pendingUpdateMu_;
    std::optional<updateInfo> pendingUpdate_;
};

// "beta" for a version ending in "-rc", else "stable".
std::string resolveChannel(const std::string& version);
// "device-" and 32 lower-case hex digits from the secure random source.
ov::Result<std::string> randomDeviceID();

}  // namespace auth
