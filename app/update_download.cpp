#include "app/update_download.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "clientlib/auth/causes.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"

namespace {

constexpr long kDownloadBufferSize = 65536;
constexpr long kMaxRedirects = 10;

std::string trimSpace(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void ensureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The last element of a decoded URL path; trailing "/" ignored, "update" when
// there is no element (empty, "/" only or ".").
std::string fileNameFromPath(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return "update";
    auto start = path.find_last_of('/', end);
    std::string name = path.substr(start == std::string::npos ? 0 : start + 1,
                                   end - (start == std::string::npos ? 0 : start + 1) + 1);
    if (name.empty() || name == ".") return "update";
    return name;
}

struct Transfer {
    CURL* curl = nullptr;
    std::string path;
    auth::FileHandle file;
    bool finalResponse = false;  // headers of the response whose body we keep
    bool sawLocation = false;
    std::int64_t done = 0;
    std::int64_t total = -1;
    std::optional<ov::Error> error;
    const DownloadProgress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Decides at the end of each header block whether this is the response we
// keep: interim (1xx) answers and redirects that libcurl follows are not.
// The status is checked here, before any of the body is read.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    std::string_view line(data, len);
    if (t->finalResponse) return len;  // trailers
    if (line.starts_with("HTTP/")) {
        t->sawLocation = false;
        return len;
    }
    if (startsWithNoCase(line, "location:")) {
        if (!trimSpace(line.substr(9)).empty()) t->sawLocation = true;
        return len;
    }
    if (line != "\r\n" && line != "\n") return len;

    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return len;
    if (code >= 300 && code < 400 && t->sawLocation) return len;
    t->finalResponse = true;
    if (code != 200) {
        t->error = ov::Error("服务返回状态码 " + std::to_string(code));
        return 0;  // aborts: the body stays unread
    }
    if (auto err = t->file.createForWriting(t->path)) {
        t->error = ov::Error::wrap("创建临时文件失败", *err);
        return 0;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    t->total = length >= 0 ? static_cast<std::int64_t>(length) : -1;
    return len;
}

// One call per piece of body libcurl has read (at most the 64 KiB buffer).
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    if (!t->finalResponse || !t->file.isOpen()) return len;  // body of a redirect being followed
    if (auto err = t->file.writeAll(data, len)) {
        t->error = ov::Error::wrap("写入文件失败", *err);
        return 0;
    }
    t->done += static_cast<std::int64_t>(len);
    if (t->progress && *t->progress && t->total > 0) (*t->progress)(t->done, t->total);
    return len;
}

// libcurl calls this at least once a second, also while nothing arrives,
// which is what lets the shut-down step stop a stalled transfer.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load()) {
        if (!t->error) t->error = ov::Error(kDownloadCancelledMessage);
        return 1;
    }
    return 0;
}

}  // namespace

ov::Result<std::string> downloadUpdateFile(shell::Context* /*ctx*/, const std::string& url, const std::string& workDir,
                                           const DownloadProgress& progress, const DownloadOptions& options) {
    ensureCurlGlobal();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return ov::Error::wrap("下载地址不合法", "out of memory");
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
        return ov::Error::wrap("下载地址不合法", curl_url_strerror(uc));
    }
    char* rawPath = nullptr;
    if (CURLUcode uc = curl_url_get(parsed.get(), CURLUPART_PATH, &rawPath, CURLU_URLDECODE); uc != CURLUE_OK) {
        return ov::Error::wrap("下载地址不合法", curl_url_strerror(uc));
    }
    std::string decodedPath = rawPath;
    curl_free(rawPath);

    Transfer t;
    t.path = workDir + "/" + fileNameFromPath(decodedPath);
    t.progress = &progress;
    t.cancel = options.cancel;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return ov::Error::wrap("网络请求失败", "curl_easy_init failed");
    t.curl = curl.get();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    // A proxy's own "200 Connection established" must not count as the answer.
    curl_easy_setopt(t.curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    // Less than one byte a second for the whole stall time: given up with
    // libcurl's own "Operation too slow" text. It covers the wait for the
    // answer's headers as well as the body; the connect has its own limit.
    const long stall = static_cast<long>(std::max<std::chrono::seconds::rep>(1, options.stallTimeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = curl_easy_perform(t.curl);
    long lastCode = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &lastCode);
    // The file is closed before the connection goes.
    (void)t.file.close();
    curl.reset();

    if (t.error) return *t.error;
    if (rc != CURLE_OK) {
        std::string cause = auth::withDetail(auth::curlCauseText(rc),
                                             errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)));
        if (t.finalResponse) return ov::Error::wrap("下载中断", cause);
        return ov::Error::wrap("网络请求失败", cause);
    }
    if (!t.finalResponse) {
        // A redirect that libcurl did not follow after all: its status decides.
        return ov::Error("服务返回状态码 " + std::to_string(lastCode));
    }
    return t.path;
}

ov::Status verifyFileSHA256(const std::string& path, const std::string& expected) {
    auth::FileHandle file;
    if (auto err = file.openForReading(path)) return ov::Error::wrap("打开文件失败", *err);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
        return ov::Error::wrap("读取文件失败", "SHA-256 unavailable");
    }
    std::vector<char> buf(65536);
    for (;;) {
        auto n = file.readSome(buf.data(), buf.size());
        if (!n) return ov::Error::wrap("读取文件失败", n.error());
        if (*n == 0) break;
        EVP_DigestUpdate(md.get(), buf.data(), *n);
    }
    (void)file.close();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_DigestFinal_ex(md.get(), digest, &digestLen);
    const std::string actual = auth::hexOf(std::string_view(reinterpret_cast<const char*>(digest), digestLen));
    if (lower(trimSpace(expected)) != actual) return ov::Error("SHA256 不匹配");
    return std::nullopt;
}

std::string formatFileSize(std::int64_t bytes) {
    char buf[64];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    } else if (bytes < 1048576) {
        // printf rounds a tie to even under the default rounding mode: 2.5 -> "2".
        std::snprintf(buf, sizeof buf, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1024.0 / 1024.0);
    }
    return buf;
}
