#include "app/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "app/spawn_posix.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef OV_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Both ends close on exec: another thread's child must not hold them open.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGKILL: return "SIGKILL";
        case SIGXCPU: return "SIGXCPU";
        default: return "信号 " + std::to_string(sig);
    }
}

ov::Error cannotStart(int err) { return ov::Error(std::string("无法启动处理程序: ") + std::strerror(err)); }

}  // namespace

std::string selfProgram() { return "/proc/self/exe"; }

ov::Result<WorkerEnd> runWorker(const WorkerRun& run) {
    int toChild[2], fromChild[2], errFromChild[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) return cannotStart(errno);
    Fd feedEnd(toChild[0]), childIn(toChild[1]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return cannotStart(errno);
    Fd outEnd(fromChild[0]), childOut(fromChild[1]);
    if (::pipe2(errFromChild, O_CLOEXEC) != 0) return cannotStart(errno);
    Fd errEnd(errFromChild[0]), childErr(errFromChild[1]);

    SpawnSetup setup;
    setup.in = childIn.fd;
    setup.out = childOut.fd;
    setup.err = childErr.fd;
    auto spawned = spawnProgram(run.argv, setup);
    childIn.reset();
    childOut.reset();
    childErr.reset();
    if (!spawned) return ov::Error::wrap("无法启动处理程序", spawned.error());
    const pid_t pid = *spawned;

    ::fcntl(feedEnd.fd, F_SETFL, ::fcntl(feedEnd.fd, F_GETFL) | O_NONBLOCK);
    std::size_t piece = 0, offset = 0;
    auto skipDone = [&] {
        while (piece < run.feed.size() && offset >= run.feed[piece].size()) {
            ++piece;
            offset = 0;
        }
    };
    skipDone();
    if (piece >= run.feed.size()) ::shutdown(feedEnd.fd, SHUT_WR);
    WorkerEnd end;
    std::string out;
    auto deadline = Clock::now() + std::chrono::seconds(run.stepSeconds);

    while (outEnd.fd >= 0 || errEnd.fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int feedAt = -1, outAt = -1, errAt = -1;
        if (feedEnd.fd >= 0 && piece < run.feed.size()) fds[feedAt = n++] = {feedEnd.fd, POLLOUT, 0};
        if (outEnd.fd >= 0) fds[outAt = n++] = {outEnd.fd, POLLIN, 0};
        if (errEnd.fd >= 0) fds[errAt = n++] = {errEnd.fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            end.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (feedAt >= 0 && (fds[feedAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const std::string_view data = run.feed[piece].substr(offset);
            const ssize_t sent = ::send(feedEnd.fd, data.data(), std::min<std::size_t>(data.size(), 1 << 20), MSG_NOSIGNAL);
            if (sent > 0) {
                offset += static_cast<std::size_t>(sent);
                skipDone();
                if (piece >= run.feed.size()) ::shutdown(feedEnd.fd, SHUT_WR);
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                feedEnd.reset();  // the worker is gone; its exit tells why
            }
        }
        char buffer[65536];
        if (outAt >= 0 && (fds[outAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(outEnd.fd, buffer, sizeof buffer);
            if (got > 0) {
                out.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t at; (at = out.find('\n')) != std::string::npos;) {
                    if (run.onLine && run.onLine(out.substr(0, at)))
                        deadline = Clock::now() + std::chrono::seconds(run.stepSeconds);
                    out.erase(0, at + 1);
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                outEnd.reset();
            }
        }
        if (errAt >= 0 && (fds[errAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(errEnd.fd, buffer, sizeof buffer);
            if (got > 0) {
                // Only the end is kept: it tells how the worker ended.
                end.errTail.append(buffer, static_cast<std::size_t>(got));
                if (end.errTail.size() > 8192) end.errTail.erase(0, end.errTail.size() - 8192);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                errEnd.reset();
            }
        }
    }
    feedEnd.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.exited = WIFEXITED(status);
    end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) end.crash = signalName(WTERMSIG(status));
    return end;
}

void prepareWorkerProcess(long long memoryBytes) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (memoryBytes > 0 && !kSanitized) {
        // Data, not address space: the mapped libraries of this executable
        // (the web engine among them) take address space they never fill.
        rlimit data{static_cast<rlim_t>(memoryBytes), static_cast<rlim_t>(memoryBytes)};
        ::setrlimit(RLIMIT_DATA, &data);
    }
}

bool writeWorkerOutput(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(1, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void crashWorker() {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    ::_exit(1);
}

void hangWorker() {
    for (;;) ::pause();
}

}  // namespace app
