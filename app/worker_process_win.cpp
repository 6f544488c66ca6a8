#include "app/worker_process.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <windows.h>

#include "app/spawn_win.h"
#include "clientlib/auth/win_text.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

ov::Error cannotStart(DWORD code) {
    return ov::Error::wrap("无法启动处理程序", auth::win32Error("CreatePipe", "", code));
}

// An exit code in the range of the system's exceptions tells a crash.
std::string exceptionName(DWORD code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return std::string("访问违规 ") + hex;
        case EXCEPTION_STACK_OVERFLOW: return std::string("栈溢出 ") + hex;
        case EXCEPTION_ILLEGAL_INSTRUCTION: return std::string("非法指令 ") + hex;
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return std::string("除以零 ") + hex;
        default: return std::string("异常 ") + hex;
    }
}

// Ends the process with the exception's code, as Windows does, but at once:
// no debugger or report is started for it (Wine would start its debugger).
LONG WINAPI endOnException(EXCEPTION_POINTERS* info) {
    ::TerminateProcess(::GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::string selfProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return auth::narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

ov::Result<WorkerEnd> runWorker(const WorkerRun& run) {
    // Each pipe: this process's end not inheritable, the child's end handed
    // over by startWindowsProcess alone.
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 1 << 16)) return cannotStart(::GetLastError());
    Handle childIn(r), feedEnd(w);
    if (!::CreatePipe(&r, &w, nullptr, 1 << 16)) return cannotStart(::GetLastError());
    Handle outEnd(r), childOut(w);
    if (!::CreatePipe(&r, &w, nullptr, 1 << 16)) return cannotStart(::GetLastError());
    Handle errEnd(r), childErr(w);

    // The job holds the limit, and ends the worker (and anything it starts)
    // when this process lets go of it, however this process ends.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.h) return cannotStart(::GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (run.memoryBytes > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(run.memoryBytes);
    }
    if (!::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return cannotStart(::GetLastError());

    WinSpawn spawn;
    spawn.in = childIn.h;
    spawn.out = childOut.h;
    spawn.err = childErr.h;
    // Suspended until it is in the job: not one allocation escapes the limit.
    spawn.flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    auto started = startWindowsProcess(run.argv, spawn);
    childIn.reset();
    childOut.reset();
    childErr.reset();
    if (!started) return ov::Error::wrap("无法启动处理程序", started.error());
    Handle process(started->hProcess), thread(started->hThread);
    if (!::AssignProcessToJobObject(job.h, process.h)) {
        const DWORD code = ::GetLastError();
        ::TerminateProcess(process.h, 1);
        return ov::Error::wrap("无法启动处理程序", auth::win32Error("AssignProcessToJobObject", run.argv[0], code));
    }
    ::ResumeThread(thread.h);

    std::mutex mutex;
    std::condition_variable changed;
    auto deadline = Clock::now() + std::chrono::seconds(run.stepSeconds);
    WorkerEnd end;

    // Blocking pipes, a thread each: the feed ends when the worker stops
    // reading (its end closes), the readers when it ends.
    std::thread feeder([&] {
        for (std::string_view piece : run.feed) {
            while (!piece.empty()) {
                DWORD sent = 0;
                const DWORD size = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1 << 20));
                if (!::WriteFile(feedEnd.h, piece.data(), size, &sent, nullptr)) return;
                piece.remove_prefix(sent);
            }
        }
    });
    std::thread errors([&] {
        char buffer[4096];
        for (DWORD got = 0; ::ReadFile(errEnd.h, buffer, sizeof buffer, &got, nullptr) && got > 0;) {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the end is kept: it tells how the worker ended.
            end.errTail.append(buffer, got);
            if (end.errTail.size() > 8192) end.errTail.erase(0, end.errTail.size() - 8192);
        }
    });
    std::thread lines([&] {
        std::string out;
        char buffer[65536];
        for (DWORD got = 0; ::ReadFile(outEnd.h, buffer, sizeof buffer, &got, nullptr) && got > 0;) {
            out.append(buffer, got);
            for (std::size_t at; (at = out.find('\n')) != std::string::npos;) {
                std::string line = out.substr(0, at);
                out.erase(0, at + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard<std::mutex> lock(mutex);
                if (run.onLine && run.onLine(line)) {
                    deadline = Clock::now() + std::chrono::seconds(run.stepSeconds);
                    changed.notify_all();
                }
            }
        }
    });

    // Waits for the process's end, or for the deadline (which progress moves on).
    for (;;) {
        Clock::time_point until;
        {
            std::lock_guard<std::mutex> lock(mutex);
            until = deadline;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            std::lock_guard<std::mutex> lock(mutex);
            if (deadline > Clock::now()) continue;
            end.timedOut = true;
            ::TerminateJobObject(job.h, 1);
            break;
        }
        if (::WaitForSingleObject(process.h, static_cast<DWORD>(std::min<long long>(left, 60000))) == WAIT_OBJECT_0)
            break;
    }
    ::WaitForSingleObject(process.h, INFINITE);
    // The worker's ends are closed now: the readers see the end of their
    // pipes, and a feed it never read fails its write.
    feeder.join();
    lines.join();
    errors.join();
    feedEnd.reset();

    DWORD code = 0;
    ::GetExitCodeProcess(process.h, &code);
    if (!end.timedOut) {
        if (code >= 0xC0000000u) {
            end.crash = exceptionName(code);
        } else {
            end.exited = true;
            end.exitCode = static_cast<int>(code);
        }
    }
    // The system tells whether the job's memory limit was reached.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION used{};
    if (run.memoryBytes > 0 &&
        ::QueryInformationJobObject(job.h, JobObjectExtendedLimitInformation, &used, sizeof used, nullptr) &&
        used.PeakProcessMemoryUsed + (1 << 20) >= static_cast<SIZE_T>(run.memoryBytes) && !end.exited)
        end.memoryLimit = true;
    return end;
}

void prepareWorkerProcess(long long) {
    // Bytes in and out: the plan's files are binary, and the lines are read
    // as they are written.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // A crash ends the process at once, without the system's error dialog
    // (nobody would see it; the caller reports the crash). The memory limit
    // is the job's, set by the caller.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(endOnException);
}

bool writeWorkerOutput(const char* data, std::size_t size) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
        DWORD n = 0;
        if (!::WriteFile(out, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &n, nullptr)) return false;
        data += n;
        size -= n;
    }
    return true;
}

void crashWorker() {
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::_Exit(1);
}

void hangWorker() {
    for (;;) ::Sleep(INFINITE);
}

}  // namespace app
