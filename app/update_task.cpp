#include "app/update_task.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/update_download.h"
#include "app/update_install.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"

namespace {

void emitProgress(shell::Context& ctx, int percentage, const std::string& message) {
    ctx.emit(kUpdateProgressEvent, shell::Json{{"percentage", percentage}, {"message", message}});
}

ov::Result<std::string> makeWorkDir(const std::string& tempDir) {
    std::string base = tempDir;
    if (base.empty()) {
        std::error_code ec;
        base = auth::textOf(std::filesystem::temp_directory_path(ec));
        if (ec) return ov::Error("temp dir: " + ec.message());
    }
    return auth::makeTempDir(base, "ov_auth_update_");
}

// Before startup() the App has no context to log through.
shell::Logger& fallbackLogger() {
    static shell::Logger logger(shell::LogLevel::Info);
    return logger;
}

}  // namespace

void emitUpdateFailed(shell::Context& ctx, const std::string& message) {
    ctx.logger().error("更新失败: " + message);
    ctx.emit(kUpdateFailedEvent, shell::Json{{"message", message}});
}

void performAppUpdate(shell::Context& ctx, auth::APIClient& client, const std::string& url,
                      const UpdateTaskHooks& hooks, const std::atomic<bool>* cancel) {
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    ctx.logger().info("开始更新: " + url);

    auto pending = client.GetPendingUpdateByURL(url);
    if (!pending) {
        // One text whatever the lookup said: the page only needs "check again".
        emitUpdateFailed(ctx, "更新信息已过期，请重新检查更新");
        return;
    }

    auto work = makeWorkDir(hooks.tempDir);
    if (!work) {
        emitUpdateFailed(ctx, "创建临时目录失败: " + work.error().message());
        return;
    }
    const std::string workDir = *work;
    auto fail = [&](const std::string& message) {
        emitUpdateFailed(ctx, message);
        removeAll(workDir);
    };
    auto stop = [&] {
        removeAll(workDir);
        ctx.logger().info(kUpdateCancelledLog);
    };
    if (cancelled()) return stop();

    emitProgress(ctx, 5, "正在下载更新包");
    DownloadProgress onProgress = [&ctx](std::int64_t done, std::int64_t total) {
        if (total <= 0) return;
        std::int64_t pct = 5 + (done * 85) / total;
        pct = std::clamp<std::int64_t>(pct, 5, 90);
        emitProgress(ctx, static_cast<int>(pct), "正在下载 " + formatFileSize(done) + " / " + formatFileSize(total));
    };
    DownloadOptions options;
    options.stallTimeout = hooks.stallTimeout;
    options.cancel = cancel;
    auto file = downloadUpdateFile(&ctx, url, workDir, onProgress, options);
    if (cancelled()) return stop();
    if (!file) return fail("下载失败: " + file.error().message());

    // Never install what was not verified, even when the record has no digest.
    emitProgress(ctx, 92, "正在校验文件完整性");
    if (auto err = verifyFileSHA256(*file, pending->SHA256)) return fail("文件校验失败: " + err->message());

    // Past this point the install runs to its end: the shut-down step waits.
    if (cancelled()) return stop();
    emitProgress(ctx, 95, "正在安装更新");
    // The new version must find no window of this program holding the files
    // of later starts, or it would hand itself over to this one and end.
    ctx.releaseSingleInstance();
    ov::Status installed = hooks.install ? hooks.install(*file, workDir) : applyUpdateWindows(*file, workDir);
    if (installed) {
        ctx.resumeSingleInstance();
        return fail("安装失败: " + installed->message());
    }

    emitProgress(ctx, 100, "更新完成，应用即将重启");
    // The new version already runs; a closed window ends the wait early and
    // leaves the end of the process to the shut-down step.
    auto until = std::chrono::steady_clock::now() + hooks.restartDelay;
    while (!cancelled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    if (cancelled()) return;
    if (hooks.endProcess) {
        hooks.endProcess();
        return;
    }
    // The new version is already running: no shutdown step, no atexit work
    // racing the GTK main loop; just go.
    ::_exit(0);
}

ov::Status UpdateTask::start(shell::Context& ctx, auth::APIClient& client, const std::string& url) {
    std::lock_guard<std::mutex> lock(mu_);
    // The window is closing: nothing new starts.
    if (cancel_.load()) return std::nullopt;
    if (running_.load()) {
        ctx.logger().error("StartAppUpdate: " + std::string(kUpdateBusyMessage));
        return ov::Error(kUpdateBusyMessage);
    }
    running_.store(true);
    try {
        std::thread([this, &ctx, &client, url]() {
            performAppUpdate(ctx, client, url, hooks_, &cancel_);
            finished();
        }).detach();
    } catch (const std::system_error& e) {
        running_.store(false);
        return ov::Error(std::string("启动更新任务失败: ") + e.what());
    }
    return std::nullopt;
}

void UpdateTask::finished() {
    std::lock_guard<std::mutex> lock(mu_);
    running_.store(false);
    ended_.notify_all();
}

void UpdateTask::shutdown() {
    std::unique_lock<std::mutex> lock(mu_);
    cancel_.store(true);
    ended_.wait(lock, [this] { return !running_.load(); });
}

UpdateTask& appUpdateTask() {
    static UpdateTask task;
    return task;
}

ov::Status App::StartAppUpdate(const std::string& url) {
    shell::Context* ctx = context();
    auth::APIClient* client = authClient();
    if (!ctx || !client) {
        (ctx ? ctx->logger() : fallbackLogger()).error("StartAppUpdate: 应用上下文未初始化");
        return std::nullopt;
    }
    ctx->logger().info("开始更新应用: " + url);
    return appUpdateTask().start(*ctx, *client, url);
}
