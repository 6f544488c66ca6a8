// One window per user, display and configuration (see single_instance.h).
//
// The exchange: a later start connects, writes the request's text
// (instance_wire) and closes its sending side; the holder answers "ok" once
// it has the request and hands it on.
#include "shell/gtk/single_instance.h"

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

namespace shell {

namespace {

using namespace instance_wire;

constexpr int kMaxConcurrentPeers = 8;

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

struct Shared {
    std::mutex mu;
    int listenFd = -1;
    std::thread acceptor;
    std::function<void(OpenRequest)> onOpen;
    std::atomic<int> peers{0};
};

}  // namespace

struct SingleInstance::Impl {
    Impl(std::string n, Logger& l) : name(std::move(n)), logger(l) {}
    bool listen();
    void startAccepting();

    std::string name;
    Logger& logger;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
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
    : impl_(std::make_unique<Impl>(std::move(name), logger)) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::Impl::listen() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length = 0;
    sockaddr_un addr = addressOf(name, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 16) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->listenFd = fd;
    return true;
}

SingleInstance::Claim SingleInstance::claim(const OpenRequest& request) {
    const std::string text = requestText(request);
    Logger& logger = impl_->logger;
    // Two starts at the same moment: one binds, the other finds it a moment
    // later (between bind and listen, a connect is refused).
    for (int attempt = 0; attempt < 40; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Claim::Alone;
        socklen_t length = 0;
        sockaddr_un addr = addressOf(impl_->name, length);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
            Claim claim = Claim::Alone;
            if (!peerIsSameUser(fd)) {
                logger.error("单实例: 窗口标识被其他用户占用，本次单独打开窗口");
            } else if (sendAll(fd, text) && ::shutdown(fd, SHUT_WR) == 0) {
                auto reply = readAll(fd, 64, kReplyTimeoutMs);
                if (reply && *reply == kReply) claim = Claim::HandedOver;
                else logger.error("单实例: 已打开的窗口没有应答，本次单独打开窗口");
            }
            ::close(fd);
            return claim;
        }
        ::close(fd);
        if (impl_->listen()) return Claim::Primary;
        if (errno != EADDRINUSE) {
            logger.error(std::string("单实例: 无法建立窗口标识: ") + std::strerror(errno));
            return Claim::Alone;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Claim::Alone;
}

void SingleInstance::serve(std::function<void(OpenRequest)> onOpen) {
    {
        std::lock_guard<std::mutex> lock(impl_->shared->mu);
        impl_->shared->onOpen = std::move(onOpen);
    }
    impl_->startAccepting();
}

void SingleInstance::Impl::startAccepting() {
    std::lock_guard<std::mutex> lock(shared->mu);
    if (shared->listenFd < 0 || shared->acceptor.joinable()) return;
    const int listenFd = shared->listenFd;
    shared->acceptor = std::thread([shared = shared, listenFd]() {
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
        auto& shared = impl_->shared;
        std::lock_guard<std::mutex> lock(shared->mu);
        fd = shared->listenFd;
        shared->listenFd = -1;
        acceptor = std::move(shared->acceptor);
    }
    if (fd < 0) return;
    // Wakes the blocked accept; the name is free once the socket is closed.
    ::shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    ::close(fd);
}

void SingleInstance::resume() {
    {
        std::lock_guard<std::mutex> lock(impl_->shared->mu);
        if (impl_->shared->listenFd >= 0) return;
    }
    if (!impl_->listen()) {
        impl_->logger.error(std::string("单实例: 无法重新建立窗口标识: ") + std::strerror(errno));
        return;
    }
    impl_->startAccepting();
}

namespace gtk {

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

}  // namespace gtk

}  // namespace shell
