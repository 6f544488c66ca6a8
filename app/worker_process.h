#pragma once
// Another process of this executable, doing one risky job: started with its
// standard streams piped to this process, fed, and watched until it ends or
// shows no progress for too long (then it is stopped). A limit on what it
// may allocate comes with it: on Linux the worker sets it on itself (it is
// told the figure in its arguments); on Windows the process is started in a
// Job object that holds it to the figure, and ends with the job.
//
// Platform-specific: worker_process_posix.cpp (posix_spawn, poll, waitpid),
// worker_process_win.cpp (CreateProcessW, a Job object, a thread a pipe).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/auth/error.h"

namespace app {

struct WorkerRun {
    std::vector<std::string> argv;       // argv[0]: the program
    std::vector<std::string_view> feed;  // its standard input, piece by piece, then closed
    long long memoryBytes = 0;           // 0: no limit
    int stepSeconds = 30;                // the longest wait for progress
    // Each line of its standard output; true when the line shows progress
    // (the wait starts again). Called on one thread at a time.
    std::function<bool(const std::string& line)> onLine;
};

struct WorkerEnd {
    bool timedOut = false;   // stopped: no progress for stepSeconds
    bool exited = false;     // it ended by itself with `exitCode`
    int exitCode = -1;
    std::string crash;       // how it ended otherwise ("SIGSEGV", "异常 0xC0000005")
    bool memoryLimit = false;  // the system says it reached the limit (Windows)
    std::string errTail;     // the end of its standard error
};

// This executable, as a program to start: "/proc/self/exe" on Linux (the
// running file even when its name has been replaced since), the module's
// own path on Windows.
std::string selfProgram();

// Runs the worker to its end. Errors: "无法启动处理程序: <system text>".
ov::Result<WorkerEnd> runWorker(const WorkerRun& run);

// The worker's own side, at its start: standard streams as bytes (Windows'
// C runtime would translate line ends), no core files or error dialogs for
// a crash (it is expected of hostile input and reported by the caller), and
// on Linux its allocations held to `memoryBytes` (0: none).
void prepareWorkerProcess(long long memoryBytes);

// Writes all of `data` to standard output; false when it cannot.
bool writeWorkerOutput(const char* data, std::size_t size);

// Test builds' faults: the worker crashes (as a bad pointer would) or never ends.
[[noreturn]] void crashWorker();
[[noreturn]] void hangWorker();

}  // namespace app
