// The caller's side of the sheets worker: start it, feed it, watch it.
#include "app/sheets_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "build_config.h"

extern char** environ;

namespace app {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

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

const char* stepOf(SheetsJobKind kind) { return kind == SheetsJobKind::Save ? "生成PDF失败" : "打印失败"; }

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

// The bytes that go down the pipe: a length line, the header (the plan
// without the files' bytes, and their sizes), then each file's bytes.
struct Feed {
    std::string header;
    const sheets::SheetPlan* plan = nullptr;
    std::size_t part = 0;     // 0: the header, then source part - 1
    std::size_t offset = 0;   // within the current part

    bool done() const { return part > plan->sources.size(); }
    std::pair<const char*, std::size_t> next() const {
        const std::string& data = part == 0 ? header : plan->sources[part - 1].bytes;
        return {data.data() + offset, data.size() - offset};
    }
    void advance(std::size_t n) {
        offset += n;
        while (!done()) {
            const std::string& data = part == 0 ? header : plan->sources[part - 1].bytes;
            if (offset < data.size()) break;
            ++part;
            offset = 0;
        }
    }
};

std::string headerOf(const sheets::SheetPlan& plan, const SheetsJob& job) {
    Json header;
    if (job.kind == SheetsJobKind::Render) {
        header = Json{{"names", job.pageNames}};
    } else {
        Json sizes = Json::array();
        for (const auto& source : plan.sources) sizes.push_back(source.bytes.size());
        header = Json{{"plan", sheets::planToJson(plan, "piped")}, {"sizes", sizes}};
    }
    const std::string json = header.dump(-1, ' ', false, Json::error_handler_t::replace);
    return std::to_string(json.size()) + "\n" + json;
}

#if OV_TEST_BUILD
// Test builds: the end-to-end tests shorten the wait for progress.
int testStepSeconds(int fallback) {
    const char* text = std::getenv("OV_TEST_SHEETS_STEP_SECONDS");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}
#endif

}  // namespace

std::vector<std::string> sheetNames(const sheets::SheetPlan& plan) {
    std::vector<std::string> names;
    for (const auto& sheet : plan.sheets) {
        std::vector<std::string> seen;
        for (const auto& slot : sheet.slots) {
            if (slot.source < 0 || slot.source >= static_cast<int>(plan.sources.size())) continue;
            const auto& name = plan.sources[slot.source].name;
            std::string label = name.empty() ? "文件" + std::to_string(slot.source + 1) : name;
            if (std::find(seen.begin(), seen.end(), label) == seen.end()) seen.push_back(std::move(label));
        }
        std::string joined;
        for (const auto& label : seen) joined += (joined.empty() ? "" : "、") + label;
        names.push_back(joined);
    }
    return names;
}

long long sheetsMemoryLimit(long long inputBytes) {
    // qpdf keeps every source open until the document is written, and
    // poppler holds a page's decoded images while it draws them.
    constexpr long long kBase = 1536LL << 20;
    return kBase + 4 * inputBytes;
}

ov::Result<sheets::WriteOutcome> runSheetsJob(const sheets::SheetPlan& plan, const SheetsJob& job,
                                              const std::function<void(const std::string&)>& log) {
    const std::string step = stepOf(job.kind);
    long long inputBytes = 0;
    for (const auto& source : plan.sources) inputBytes += static_cast<long long>(source.bytes.size());
    if (job.kind == SheetsJobKind::Render) {
        std::error_code ec;
        inputBytes = static_cast<long long>(std::filesystem::file_size(job.input, ec));
    }
    const long long memory = job.memoryBytes > 0 ? job.memoryBytes : sheetsMemoryLimit(inputBytes);
    int stepSeconds = job.stepSeconds;
#if OV_TEST_BUILD
    stepSeconds = testStepSeconds(stepSeconds);
#endif

    int toChild[2], fromChild[2], errFromChild[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0)
        return ov::Error::wrap(step, std::string("无法启动处理程序: ") + std::strerror(errno));
    Fd feedEnd(toChild[0]), childIn(toChild[1]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0)
        return ov::Error::wrap(step, std::string("无法启动处理程序: ") + std::strerror(errno));
    Fd outEnd(fromChild[0]), childOut(fromChild[1]);
    if (::pipe2(errFromChild, O_CLOEXEC) != 0)
        return ov::Error::wrap(step, std::string("无法启动处理程序: ") + std::strerror(errno));
    Fd errEnd(errFromChild[0]), childErr(errFromChild[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, childOut.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, childErr.fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string kindArg = job.kind == SheetsJobKind::Save ? "save" : job.kind == SheetsJobKind::Print ? "print" : "render";
    const std::string memoryArg = std::to_string(memory);
    std::vector<std::string> argv = {job.program, "--sheets-worker", kindArg, job.output, memoryArg};
    if (job.kind == SheetsJobKind::Render) argv.push_back(job.input);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, job.program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    childIn.reset();
    childOut.reset();
    childErr.reset();
    if (spawned != 0) return ov::Error::wrap(step, std::string("无法启动处理程序: ") + std::strerror(spawned));

    ::fcntl(feedEnd.fd, F_SETFL, ::fcntl(feedEnd.fd, F_GETFL) | O_NONBLOCK);
    // A render's plan has no sources: only its header goes down.
    const sheets::SheetPlan noSources;
    Feed feed{headerOf(plan, job), job.kind == SheetsJobKind::Render ? &noSources : &plan};
    std::string out, errText, currentFile;
    std::optional<Json> result;
    bool timedOut = false;
    auto deadline = Clock::now() + std::chrono::seconds(stepSeconds);

    auto takeLine = [&](const std::string& line) {
        Json j = Json::parse(line, nullptr, false);
        if (!j.is_object()) return;
        deadline = Clock::now() + std::chrono::seconds(stepSeconds);
        if (j.contains("at") && j["at"].is_string()) currentFile = j["at"].get<std::string>();
        if (j.contains("log") && j["log"].is_string() && log) log(j["log"].get<std::string>());
        if (j.contains("result")) result = j["result"];
    };

    while (outEnd.fd >= 0 || errEnd.fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int feedAt = -1, outAt = -1, errAt = -1;
        if (feedEnd.fd >= 0 && !feed.done()) fds[feedAt = n++] = {feedEnd.fd, POLLOUT, 0};
        if (outEnd.fd >= 0) fds[outAt = n++] = {outEnd.fd, POLLIN, 0};
        if (errEnd.fd >= 0) fds[errAt = n++] = {errEnd.fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (feedAt >= 0 && (fds[feedAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
            auto [data, size] = feed.next();
            const ssize_t sent = ::send(feedEnd.fd, data, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
            if (sent > 0) {
                feed.advance(static_cast<std::size_t>(sent));
                if (feed.done()) ::shutdown(feedEnd.fd, SHUT_WR);
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                feedEnd.reset();  // the worker is gone; its exit tells why
            }
        }
        char buffer[65536];
        if (outAt >= 0 && (fds[outAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(outEnd.fd, buffer, sizeof buffer);
            if (got > 0) {
                out.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = out.find('\n')) != std::string::npos;) {
                    takeLine(out.substr(0, end));
                    out.erase(0, end + 1);
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                outEnd.reset();
            }
        }
        if (errAt >= 0 && (fds[errAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(errEnd.fd, buffer, sizeof buffer);
            if (got > 0) {
                // Only the end is kept: it tells how the worker ended.
                errText.append(buffer, static_cast<std::size_t>(got));
                if (errText.size() > 8192) errText.erase(0, errText.size() - 8192);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                errEnd.reset();
            }
        }
    }
    feedEnd.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool finished = result && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // What a worker that did not finish wrote goes. (A saved file under the
    // same name from before stays: the worker renames onto it only when done.)
    if (!finished || result->contains("error") || (result->contains("missing") && !(*result)["missing"].empty())) {
        std::remove((job.output + ".part").c_str());
        if (job.kind != SheetsJobKind::Save) std::remove(job.output.c_str());
    }

    const std::string where = currentFile.empty() ? "" : currentFile + ": ";
    if (timedOut)
        return ov::Error(step + ": " + where + "处理超时（" + std::to_string(stepSeconds) + " 秒没有进展）");
    if (finished) {
        const Json& r = *result;
        if (r.contains("error") && r["error"].is_string()) {
            const std::string text = r["error"].get<std::string>();
            return job.kind == SheetsJobKind::Save ? ov::Error(text) : ov::Error::wrap(step, text);
        }
        sheets::WriteOutcome outcome;
        if (r.contains("missing") && r["missing"].is_array()) {
            for (const auto& m : r["missing"])
                if (m.is_array() && m.size() == 2 && m[0].is_number_integer() && m[1].is_number_integer())
                    outcome.missing.push_back({m[0].get<int>(), m[1].get<int>()});
        }
        return outcome;
    }
    const bool outOfMemory = (WIFEXITED(status) && WEXITSTATUS(status) == kSheetsWorkerOutOfMemory) ||
                             errText.find("Out of memory") != std::string::npos ||
                             errText.find("failed to allocate") != std::string::npos ||
                             errText.find("bad_alloc") != std::string::npos;
    if (outOfMemory)
        return ov::Error(step + ": " + where + "内存不足（超过 " + std::to_string(memory >> 20) + " MB）");
    if (WIFSIGNALED(status))
        return ov::Error(step + ": " + where + "处理时程序异常结束（" + signalName(WTERMSIG(status)) + "）");
    return ov::Error(step + ": " + where + "处理程序意外退出（退出码 " +
                     std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "）");
}

}  // namespace app
