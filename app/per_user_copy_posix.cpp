// The parts of per_user_copy.h that start programs and ask the system.
#include "app/per_user_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/spawn_posix.h"
#include "clientlib/auth/local_files.h"

extern char** environ;

bool userCanReplace(const std::string& executable) {
    return ::faccessat(AT_FDCWD, programFolder(executable).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ov::Result<std::string> askVersion(const std::string& program, std::chrono::milliseconds timeout) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return auth::systemError("pipe", program, errno);

    // Without a display: a program that does not know the switch cannot
    // open a window while it is asked.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        envText.push_back(std::move(entry));
    }
    app::SpawnSetup setup;
    setup.in = setup.err = app::SpawnSetup::kNullDevice;
    setup.out = pipeFds[1];
    setup.environment = &envText;
    auto spawned = app::spawnProgram({program, "--version"}, setup);
    ::close(pipeFds[1]);
    if (!spawned) {
        ::close(pipeFds[0]);
        return spawned.error();
    }
    const pid_t pid = *spawned;

    std::string out;
    bool tooLong = false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipeFds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[256];
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() + static_cast<std::size_t>(n) > kMaxVersionText + 2) {
            tooLong = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);

    // What is left of the time for the program to end after its answer; one
    // that said too much is not waited for.
    int status = 0;
    pid_t done = 0;
    for (;;) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done != 0 || tooLong || std::chrono::steady_clock::now() >= end) break;
        ::usleep(2000);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (!tooLong) return ov::Error(program + ": 没有在 " + std::to_string(timeout.count()) + " 毫秒内应答");
    }
    if (tooLong) return ov::Error(program + ": 没有给出版本号");
    if (done < 0) return auth::systemError("wait", program, errno);
    if (WIFSIGNALED(status)) return ov::Error(program + ": 被信号 " + std::to_string(WTERMSIG(status)) + " 终止");
    if (WEXITSTATUS(status) != 0) return ov::Error(program + ": 退出状态 " + std::to_string(WEXITSTATUS(status)));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (!isVersionText(out)) return ov::Error(program + ": 没有给出版本号");
    return out;
}

