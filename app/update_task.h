#pragma once
// The update task: pending record -> work directory -> download -> digest ->
// install -> exit, reporting to the page through two events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/error.h"
#include "shell/shell.h"

inline constexpr const char* kUpdateProgressEvent = "app:update:progress";
inline constexpr const char* kUpdateFailedEvent = "app:update:failed";

// What the task does at its two ends; tests replace them so that nothing is
// installed over a real program and the test process is not ended.
struct UpdateTaskHooks {
    // Default: applyUpdateWindows(package, workDir).
    std::function<ov::Status(const std::string& package, const std::string& workDir)> install;
    // Default: ends the process at once with status 0, skipping the shell's
    // shutdown (the new version is already running).
    std::function<void()> endProcess;
    std::chrono::milliseconds restartDelay{800};
    // Where the "ov_auth_update_*" work directory is made; default: the
    // system's temporary directory.
    std::string tempDir;
    // How long the download may go without receiving a byte.
    std::chrono::seconds stallTimeout{60};
};

// Logged at info level when the shut-down step stops a task.
inline constexpr const char* kUpdateCancelledLog = "更新已取消: 应用退出";

// Logs "更新失败: <message>" at error level, then emits app:update:failed.
void emitUpdateFailed(shell::Context& ctx, const std::string& message);

// The task itself. Returns after its one failure event, or (with the default
// hooks) never, on success. When cancel is set (the window has closed) the
// task stops at its next step, or within a second during the download,
// removes its work directory and returns without an event: there is no page
// left to tell. An install step that has begun is finished first, so the
// installed program is never left half replaced.
void performAppUpdate(shell::Context& ctx, auth::APIClient& client, const std::string& url,
                      const UpdateTaskHooks& hooks = {}, const std::atomic<bool>* cancel = nullptr);

// At most one task at a time: a second start while one runs is refused, and
// the page's call rejects with kUpdateBusyMessage.
class UpdateTask {
public:
    static constexpr const char* kUpdateBusyMessage = "更新正在进行中，请勿重复操作";

    explicit UpdateTask(UpdateTaskHooks hooks = {}) : hooks_(std::move(hooks)) {}
    UpdateTask(const UpdateTask&) = delete;
    UpdateTask& operator=(const UpdateTask&) = delete;

    // Starts performAppUpdate on a thread of its own and returns at once.
    ov::Status start(shell::Context& ctx, auth::APIClient& client, const std::string& url);
    bool running() const { return running_.load(); }
    // The shut-down step has begun.
    bool stopping() const { return cancel_.load(); }

    // The shut-down step: stops a running task, waits until it has ended
    // (cleaned up, or finished an install step it had begun), and refuses
    // any later start. After it returns the task touches nothing of the App.
    void shutdown();

private:
    void finished();

    UpdateTaskHooks hooks_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::mutex mu_;
    std::condition_variable ended_;
};

// The task of the App (one per process).
UpdateTask& appUpdateTask();
