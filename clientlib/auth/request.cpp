// The request layer: one HTTP exchange with a JSON body each way, on libcurl.
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/causes.h"
#include "clientlib/auth/text.h"

namespace auth {

// The one HTTP client of all requests. Each request gets its own easy handle
// (an easy handle must not be used by two threads at once); they share the
// connection, DNS and TLS-session caches through one share handle, whose data
// is guarded by the locks below so requests can run from several threads.
struct APIClient::Http {
    Http() {
        static std::once_flag globalInit;
        std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Http::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Http::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Http() {
        if (share) curl_share_cleanup(share);
    }
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Http*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Http*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return locks[i < locks.size() ? i : 0];
    }

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

APIClient::APIClient(ClientConfig cfg, std::chrono::milliseconds timeout)
    : cfg_(std::move(cfg)), timeout_(timeout), client_(std::make_unique<Http>()) {}
APIClient::~APIClient() = default;

namespace {

struct Exchange {
    CURL* handle = nullptr;
    std::string body;
    bool cut = false;          // the answer went past the limit and reading stopped
    bool headersDone = false;  // the final status line and headers have arrived
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* ex = static_cast<Exchange*>(userdata);
    std::size_t n = size * count;
    std::size_t room = APIClient::kMaxAnswerBytes - ex->body.size();
    if (n <= room) {
        ex->body.append(data, n);
        return n;
    }
    ex->body.append(data, room);
    ex->cut = true;
    return 0;  // makes libcurl stop the transfer: the rest is never read
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* ex = static_cast<Exchange*>(userdata);
    std::size_t n = size * count;
    // The blank line ends a header block; interim 1xx blocks do not count.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) ex->headersDone = true;
    }
    return n;
}

// An HTTP method is a token (RFC 9110); anything else cannot start a request.
bool validMethod(const std::string& method) {
    if (method.empty()) return false;
    for (unsigned char c : method) {
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

std::string curlErrorText(CURLcode code, const char* detail) {
    if (detail && *detail) return detail;
    return curl_easy_strerror(code);
}

struct EasyCleanup {
    CURL* h;
    ~EasyCleanup() { curl_easy_cleanup(h); }
};
struct UrlCleanup {
    CURLU* u;
    ~UrlCleanup() { curl_url_cleanup(u); }
};
struct HeaderCleanup {
    curl_slist* list = nullptr;
    ~HeaderCleanup() { curl_slist_free_all(list); }
};

// The message of a non-2xx answer: the envelope's `error`, else its
// `message`, else the raw body, all trimmed; else the bare status.
std::string failureMessage(long status, const std::string& body) {
    std::string message = trimSpace(body);
    Json envelope = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (envelope.is_object()) {
        auto field = [&](const char* key, std::string& out) {
            auto it = envelope.find(key);
            if (it == envelope.end() || it->is_null()) return true;
            if (!it->is_string()) return false;
            out = it->get<std::string>();
            return true;
        };
        std::string error, msg;
        // A field of the wrong type means the body is not an envelope.
        if (field("error", error) && field("message", msg)) {
            if (auto e = trimSpace(error); !e.empty()) {
                message = e;
            } else if (auto m = trimSpace(msg); !m.empty()) {
                message = m;
            }
        }
    }
    if (message.empty()) message = "服务返回状态码 " + std::to_string(status);
    return message;
}

}  // namespace

ov::Status APIClient::requestJSONWithContext(const std::string& method, const std::string& path,
                                             const Json* payload, Json* out) {
    std::string base = cfg_.ServerURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + path;

    std::string requestBody;
    if (payload) {
        try {
            requestBody = payload->dump();
        } catch (const std::exception& e) {
            return ov::Error::wrap("序列化请求失败", e.what());
        }
    }

    // Building the request: the URL and the method are checked before
    // anything goes on the wire, as a request object would be built.
    if (!client_->share) return ov::Error::wrap("创建请求失败", "无法初始化 HTTP 客户端");
    if (!validMethod(method)) return ov::Error::wrap("创建请求失败", "无效的请求方法 \"" + method + "\"");
    CURLU* parsed = curl_url();
    if (!parsed) return ov::Error::wrap("创建请求失败", "无法初始化 HTTP 客户端");
    UrlCleanup urlCleanup{parsed};
    if (CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
        return ov::Error::wrap("创建请求失败", std::string(curl_url_strerror(uc)) + ": " + url);
    }
    CURL* h = curl_easy_init();
    if (!h) return ov::Error::wrap("创建请求失败", "无法初始化 HTTP 客户端");
    EasyCleanup easyCleanup{h};

    Exchange ex;
    ex.handle = h;
    char errorText[CURL_ERROR_SIZE] = {0};
    // Methods that normally carry a body announce an empty one
    // ("Content-Length: 0") when there is no payload, or servers wait for it.
    const bool emptyBody = !payload && (method == "POST" || method == "PUT" || method == "PATCH");
    HeaderCleanup headers;
    if (payload) headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
    // libcurl would label an empty body as a form; without a payload no type is sent.
    if (emptyBody) headers.list = curl_slist_append(headers.list, "Content-Type:");
    // libcurl would add "Expect: 100-continue" for large bodies; it is not ours to send.
    headers.list = curl_slist_append(headers.list, "Expect:");

    curl_easy_setopt(h, CURLOPT_CURLU, parsed);
    curl_easy_setopt(h, CURLOPT_SHARE, client_->share);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several threads: no SIGALRM for name lookups
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (payload || emptyBody) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, requestBody.data());
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.cut)) {
        // Once the answer's head has arrived, a failure is one of reading its body.
        const char* step = ex.headersDone ? "读取响应失败" : "网络请求失败";
        return ov::Error::wrap(step, withDetail(curlCauseText(rc), curlErrorText(rc, errorText)));
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return ov::Error(failureMessage(status, ex.body));

    if (!out || trimSpace(ex.body).empty()) return std::nullopt;
    try {
        *out = Json::parse(ex.body);
    } catch (const std::exception& e) {
        return ov::Error::wrap("解析响应失败", withDetail("服务器返回的数据格式不正确", e.what()));
    }
    return std::nullopt;
}

}  // namespace auth
