// One window per user and configuration (see single_instance.h).
//
// The exchange: a later start opens the pipe, writes the request's text
// (instance_wire) and a line break (a pipe has no half-close to end it); the
// holder answers "ok" and a line break once it has the request, then hands
// it on.
#include "shell/win/single_instance.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <windows.h>

#include <nlohmann/json.hpp>

#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/win_text.h"

namespace shell {
namespace {

using namespace instance_wire;

constexpr DWORD kConnectTimeoutMs = 5000;

std::wstring mutexName(const std::string& key) { return L"Local\\" + auth::widen(key) + L"-window"; }
// A key "omvex-invoice-print/ab12" gives the pipe "omvex-invoice-print-ab12". Both sides must
// build the name here to meet.
std::wstring pipeName(const std::string& key) {
    std::wstring name = auth::widen(key);
    for (auto& c : name)
        if (c == L'/') c = L'-';
    return L"\\\\.\\pipe\\" + name;
}

// One overlapped read or write that gives up after `timeoutMs`.
std::optional<DWORD> transfer(HANDLE h, bool write, char* data, DWORD size, DWORD timeoutMs) {
    OVERLAPPED io{};
    // Each transfer has its own manual-reset event, which stays signalled until the result has
    // been read.
    io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io.hEvent) return std::nullopt;
    DWORD done = 0;
    BOOL ok = write ? ::WriteFile(h, data, size, nullptr, &io) : ::ReadFile(h, data, size, nullptr, &io);
    std::optional<DWORD> result;
    if (ok || ::GetLastError() == ERROR_IO_PENDING) {
        // After a timeout the cancelled operation is waited for, because the system may still use
        // `io` and the caller's buffer until it has ended. The result stays empty then.
        if (::WaitForSingleObject(io.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            ::CancelIoEx(h, &io);
            ::GetOverlappedResult(h, &io, &done, TRUE);
        } else if (::GetOverlappedResult(h, &io, &done, FALSE)) {
            result = done;
        }
    }
    ::CloseHandle(io.hEvent);
    return result;
}

// Reads up to a line break, at most `limit` bytes and `timeoutMs` in all.
std::optional<std::string> readLine(HANDLE h, std::size_t limit, DWORD timeoutMs) {
    std::string data;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[16384];
    for (;;) {
        // The time left is worked out anew for each read, so a peer sending single bytes cannot
        // stretch the total.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto n = transfer(h, false, buf, sizeof buf, static_cast<DWORD>(left.count()));
        if (!n || *n == 0) return std::nullopt;
        data.append(buf, *n);
        // A pipe in byte mode may deliver the line in pieces, so the search covers everything
        // gathered so far. Text after the line break is dropped.
        if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
        if (data.size() > limit) return std::nullopt;
    }
}

bool writeAll(HANDLE h, std::string data, DWORD timeoutMs) {
    // A partial write counts as a failure.
    auto n = transfer(h, true, data.data(), static_cast<DWORD>(data.size()), timeoutMs);
    return n && *n == data.size();
}

HANDLE newPipeInstance(const std::string& key) {
    return ::CreateNamedPipeW(pipeName(key).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}


// Accepts one peer at a time on a thread of its own; a stop event ends it.
struct Server {
    std::string key;
    std::function<void(OpenRequest)> onOpen;
    // Manual reset: once set it stays set, so the thread sees it whether it is waiting for a peer
    // or between two.
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread thread;

    // `pipe` is an instance made before the thread started, so a start that
    // comes at once finds it; the next instance is made before this one is
    // dealt with, so there always is one to connect to.
    void run(HANDLE pipe) {
        for (;;) {
            OVERLAPPED io{};
            io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            // ERROR_PIPE_CONNECTED means that a peer connected between the pipe's creation and
            // this call. Nothing is pending then, so there is nothing to wait for.
            bool connected = ::ConnectNamedPipe(pipe, &io) != 0 || ::GetLastError() == ERROR_PIPE_CONNECTED;
            if (!connected && ::GetLastError() == ERROR_IO_PENDING) {
                // The connection comes first because the lowest signalled index wins: a peer
                // already connected is served before a stop is noticed.
                HANDLE waits[] = {io.hEvent, stop};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    ::CancelIoEx(pipe, &io);
                    DWORD ignored = 0;
                    ::GetOverlappedResult(pipe, &io, &ignored, TRUE);
                    ::CloseHandle(io.hEvent);
                    ::CloseHandle(pipe);
                    return;
                }
                DWORD ignored = 0;
                connected = ::GetOverlappedResult(pipe, &io, &ignored, FALSE) != 0;
            }
            ::CloseHandle(io.hEvent);
            HANDLE next = newPipeInstance(key);
            if (connected) {
                // A request that is late or cannot be parsed gets no reply, and its sender then
                // opens a window of its own.
                if (auto text = readLine(pipe, kMaxRequestBytes, kReadTimeoutMs)) {
                    if (auto request = parseRequest(*text)) {
                        // The reply goes out before onOpen, so the peer does not wait for the
                        // window. The flush lets it read the reply, which disconnecting would
                        // otherwise discard.
                        writeAll(pipe, std::string(kReply) + "\n", kReplyTimeoutMs);
                        ::FlushFileBuffers(pipe);
                        // Runs on the server's thread. It must not wait for a thread that is
                        // destroying this Server, as the destructor joins.
                        onOpen(std::move(*request));
                    }
                }
                ::DisconnectNamedPipe(pipe);
            }
            ::CloseHandle(pipe);
            pipe = next;
            if (pipe == INVALID_HANDLE_VALUE) return;
            if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
                ::CloseHandle(pipe);
                return;
            }
        }
    }
    // The stop is signalled before the join, or the thread could wait for a peer forever. The join
    // can take as long as an exchange under way.
    ~Server() {
        ::SetEvent(stop);
        if (thread.joinable()) thread.join();
        ::CloseHandle(stop);
    }
};

}  // namespace

struct SingleInstance::Impl {
    Impl(std::string n, Logger& l) : name(std::move(n)), logger(l) {}
    bool takeMutex();

    std::string name;
    Logger& logger;
    // Set while this process is the primary one. The name's existence is the claim; the mutex
    // itself is never locked.
    void* mutex = nullptr;
    std::function<void(OpenRequest)> onOpen;
    std::unique_ptr<Server> server;
};

std::string SingleInstance::keyName() {
    auto config = auth::userConfigDir();
    std::string folded = config ? *config : std::string();
    // Lower case makes differently written forms of the same folder give one key.
    std::wstring wide = auth::widen(folded);
    ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return "omvex-invoice-print/" + auth::sha256Hex(auth::narrow(wide)).substr(0, 32);
}

SingleInstance::SingleInstance(std::string name, Logger& logger)
    : impl_(std::make_unique<Impl>(std::move(name), logger)) {}

SingleInstance::~SingleInstance() {
    impl_->server.reset();
    if (impl_->mutex) ::CloseHandle(static_cast<HANDLE>(impl_->mutex));
}

bool SingleInstance::Impl::takeMutex() {
    HANDLE m = ::CreateMutexW(nullptr, FALSE, mutexName(name).c_str());
    if (!m) return false;
    // The handle must be closed: keeping it would hold the name after the primary has gone and
    // block the next claim.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(m);
        return false;
    }
    mutex = m;
    return true;
}

// Primary means only that the name is taken; later starts reach this process once serve has opened
// the pipe. Until then they retry for up to five seconds.
SingleInstance::Claim SingleInstance::claim(const OpenRequest& request) {
    if (impl_->takeMutex()) return Claim::Primary;
    const std::wstring pipe = pipeName(impl_->name);
    const auto alone = [&] {
        impl_->logger.error("单实例: 已打开的窗口没有应答，本次单独打开窗口");
        return Claim::Alone;
    };
    // The holder may still be starting (no pipe yet) or busy with another
    // start: try again until the time is up.
    HANDLE h = INVALID_HANDLE_VALUE;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    while (h == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < end) {
        h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        // A busy pipe can be waited for; one that does not exist yet cannot, hence the short
        // sleep.
        if (::GetLastError() == ERROR_PIPE_BUSY) {
            ::WaitNamedPipeW(pipe.c_str(), 500);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (h == INVALID_HANDLE_VALUE) return alone();
    const std::string text = requestText(request) + "\n";
    const bool sent = writeAll(h, text, kReplyTimeoutMs);
    auto reply = sent ? readLine(h, 16, kReplyTimeoutMs) : std::nullopt;
    ::CloseHandle(h);
    // An empty optional equals no text, so a failed send, a timeout and a wrong reply all end in
    // Alone.
    return reply == std::string(kReply) ? Claim::HandedOver : alone();
}

void SingleInstance::serve(std::function<void(OpenRequest)> onOpen) {
    Impl& me = *impl_;
    // Stored even without the mutex, so that resume can start serving with it later.
    me.onOpen = std::move(onOpen);
    if (!me.mutex) return;
    me.server.reset();
    me.server = std::make_unique<Server>();
    me.server->key = me.name;
    me.server->onOpen = me.onOpen;
    HANDLE first = newPipeInstance(me.name);
    if (first == INVALID_HANDLE_VALUE) {
        me.logger.error("单实例: 无法打开管道，之后的启动将单独打开窗口");
        return;
    }
    // The bare pointer stays valid because the Server's destructor joins this thread.
    me.server->thread = std::thread([s = me.server.get(), first] { s->run(first); });
}

void SingleInstance::release() {
    // The pipe goes before the mutex, so a new primary never finds this server still answering
    // under its name.
    impl_->server.reset();
    if (impl_->mutex) ::CloseHandle(static_cast<HANDLE>(impl_->mutex));
    impl_->mutex = nullptr;
}

void SingleInstance::resume() {
    // Does nothing while the name is still held, or when another process has taken it since
    // release.
    if (impl_->mutex || !impl_->takeMutex()) return;
    if (impl_->onOpen) serve(impl_->onOpen);
}

}  // namespace shell
