// One window per user, display and configuration (see single_instance.h).
//
// The exchange: a later start connects, writes one JSON object
// {"paths": [...], "startupId": "..."} and closes its sending side; the holder
// answers "ok" once it has the request and hands it on. Reading is bounded in
// size and time on both ends, so a stuck or hostile peer delays a start by
// seconds at most.
#include "shell/gtk/single_instance.h"

#include "shell/path_text.h"


#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

namespace shell::gtk {

namespace {

constexpr std::size_t kMaxRequestBytes = 1 << 20;
constexpr std::size_t kMaxPaths = 10000;
constexpr int kReadTimeoutMs = 3000;
constexpr int kReplyTimeoutMs = 5000;
constexpr int kMaxConcurrentPeers = 8;
constexpr const char* kReply = "ok";

sockaddr_un addressOf(const std::string& name, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, then the name (no terminator).
    const std::size_t size = std::min(name.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path + 1, name.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return addr;
}

bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

// Reads until the peer closes its sending side, at most `limit` bytes and
// `timeoutMs` in all. Empty optional on a timeout, an error or too much.
std::optional<std::string> readAll(int fd, std::size_t limit, int timeoutMs) {
    std::string data;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        if (data.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        data.append(buf, static_cast<std::size_t>(n));
    }
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<OpenRequest> parseRequest(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    OpenRequest request;
    auto paths = json.find("paths");
    if (paths == json.end() || !paths->is_array() || paths->size() > kMaxPaths) return std::nullopt;
    for (const auto& p : *paths) {
        if (!p.is_string()) return std::nullopt;
        auto path = pathFromPageText(p.get<std::string>());
        if (!path) return std::nullopt;
        request.paths.push_back(std::move(*path));
    }
    auto id = json.find("startupId");
    if (id != json.end() && id->is_string()) request.startupId = id->get<std::string>();
    return request;
}

}  // namespace

struct SingleInstance::Shared {
    std::mutex mu;
    int listenFd = -1;
    std::thread acceptor;
    std::function<void(OpenRequest)> onOpen;
    std::atomic<int> peers{0};
};

std::string SingleInstance::keyName() {
    // The display as the environment names it: two starts from the same
    // session see the same values.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // The configuration directory as the XDG rule names it (GLib's own
    // answer is read once per process).
    const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string config = xdgConfig && xdgConfig[0] == '/' ? xdgConfig : std::string(home ? home : "") + "/.config";
    std::string key = std::to_string(::geteuid()) + "\n" + (x11 ? x11 : "") + "\n" + (wayland ? wayland : "") + "\n" +
                      config;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), static_cast<gssize>(key.size()));
    std::string name = std::string("omvex-invoice-print/") + digest;
    g_free(digest);
    return name;
}

SingleInstance::SingleInstance(std::string name, Logger& logger)
    : name_(std::move(name)), logger_(logger), shared_(std::make_shared<Shared>()) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::listen() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length = 0;
    sockaddr_un addr = addressOf(name_, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 16) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->listenFd = fd;
    return true;
}

SingleInstance::Claim SingleInstance::claim(const OpenRequest& request) {
    // JSON text holds no path that is not UTF-8: each crosses in the page's
    // escaped form, which gives the same bytes back.
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& path : request.paths) paths.push_back(pathToPageText(path));
    nlohmann::json message = {{"paths", paths}, {"startupId", request.startupId}};
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Two starts at the same moment: one binds, the other finds it a moment
    // later (between bind and listen, a connect is refused).
    for (int attempt = 0; attempt < 40; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Claim::Alone;
        socklen_t length = 0;
        sockaddr_un addr = addressOf(name_, length);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
            Claim claim = Claim::Alone;
            if (!peerIsSameUser(fd)) {
                logger_.error("单实例: 窗口标识被其他用户占用，本次单独打开窗口");
            } else if (sendAll(fd, text) && ::shutdown(fd, SHUT_WR) == 0) {
                auto reply = readAll(fd, 64, kReplyTimeoutMs);
                if (reply && *reply == kReply) claim = Claim::HandedOver;
                else logger_.error("单实例: 已打开的窗口没有应答，本次单独打开窗口");
            }
            ::close(fd);
            return claim;
        }
        ::close(fd);
        if (listen()) return Claim::Primary;
        if (errno != EADDRINUSE) {
            logger_.error(std::string("单实例: 无法建立窗口标识: ") + std::strerror(errno));
            return Claim::Alone;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Claim::Alone;
}

void SingleInstance::serve(std::function<void(OpenRequest)> onOpen) {
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->onOpen = std::move(onOpen);
    }
    startAccepting();
}

void SingleInstance::startAccepting() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->listenFd < 0 || shared_->acceptor.joinable()) return;
    const int listenFd = shared_->listenFd;
    shared_->acceptor = std::thread([shared = shared_, listenFd]() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // released (shut down) or broken: serve no more
            }
            if (!peerIsSameUser(fd) || shared->peers.load() >= kMaxConcurrentPeers) {
                ::close(fd);
                continue;
            }
            shared->peers.fetch_add(1);
            std::thread([shared, fd]() {
                auto text = readAll(fd, kMaxRequestBytes, kReadTimeoutMs);
                auto request = text ? parseRequest(*text) : std::nullopt;
                if (request) {
                    sendAll(fd, kReply);
                    std::function<void(OpenRequest)> onOpen;
                    {
                        std::lock_guard<std::mutex> lock(shared->mu);
                        onOpen = shared->onOpen;
                    }
                    if (onOpen) onOpen(std::move(*request));
                }
                ::close(fd);
                shared->peers.fetch_sub(1);
            }).detach();
        }
    });
}

void SingleInstance::release() {
    std::thread acceptor;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        fd = shared_->listenFd;
        shared_->listenFd = -1;
        acceptor = std::move(shared_->acceptor);
    }
    if (fd < 0) return;
    // Wakes the blocked accept; the name is free once the socket is closed.
    ::shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    ::close(fd);
}

void SingleInstance::resume() {
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        if (shared_->listenFd >= 0) return;
    }
    if (!listen()) {
        logger_.error(std::string("单实例: 无法重新建立窗口标识: ") + std::strerror(errno));
        return;
    }
    startAccepting();
}

OpenRequest requestOfThisStart(const std::vector<std::string>& paths) {
    OpenRequest request;
    request.paths = paths;
    // Platform-specific: X11 launchers set DESKTOP_STARTUP_ID, Wayland ones
    // XDG_ACTIVATION_TOKEN; either lets the window that takes the files be
    // raised despite focus-stealing prevention.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            request.startupId = value;
            break;
        }
    }
    return request;
}

}  // namespace shell::gtk
