#include "app/per_user_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "clientlib/auth/local_files.h"

extern char** environ;

namespace {

constexpr const char* kProgramName = "omvex-invoice-print";
constexpr std::size_t kMaxVersionText = 64;

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isVersionText(const std::string& text) {
    if (text.empty() || text.size() > kMaxVersionText) return false;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

std::string realPath(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

}  // namespace

ov::Result<std::string> perUserProgramPath() {
    auto data = auth::userDataDir();
    if (!data) return data.error();
    // The folder itself is also the web view's data folder (named after the
    // program): the program keeps to a folder of its own inside it.
    return *data + "/" + kProgramName + "/bin/" + kProgramName;
}

bool userCanReplace(const std::string& executable) {
    return ::faccessat(AT_FDCWD, folderOf(executable).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ov::Result<std::string> updateTargetFor(const std::string& runningExecutable) {
    if (userCanReplace(runningExecutable)) return runningExecutable;
    auto copy = perUserProgramPath();
    if (!copy) return copy.error();
    if (auto err = auth::makeDirs(folderOf(*copy))) return ov::Error::wrap("创建用户程序目录失败", *err);
    return *copy;
}

std::optional<int> compareVersions(const std::string& a, const std::string& b) {
    if (!isVersionText(a) || !isVersionText(b)) return std::nullopt;
    auto parts = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            auto dot = text.find('.', start);
            std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            part.erase(0, std::min(part.find_first_not_of('0'), part.size()));  // "012" is 12
            out.push_back(part);
            if (dot == std::string::npos) return out;
            start = dot + 1;
        }
    };
    auto pa = parts(a);
    auto pb = parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::string x = i < pa.size() ? pa[i] : "";
        const std::string y = i < pb.size() ? pb[i] : "";
        // Numbers of any length: the longer is larger, else by digits.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

ov::Result<std::string> askVersion(const std::string& program, std::chrono::milliseconds timeout) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return auth::systemError("pipe", program, errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Without a display: a program that does not know the switch cannot
    // open a window while it is asked.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        envText.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    std::string arg1 = "--version";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return auth::systemError("start", program, rc);
    }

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

std::optional<std::string> perUserCopyToRun(const std::string& self, const std::string& ownVersion,
                                            shell::Logger& logger, std::chrono::milliseconds timeout) {
    if (userCanReplace(self)) return std::nullopt;
    auto copy = perUserProgramPath();
    if (!copy) return std::nullopt;
    return chooseCopy(*copy, self, ownVersion, logger, timeout);
}

std::optional<std::string> chooseCopy(const std::string& copyPath, const std::string& self,
                                      const std::string& ownVersion, shell::Logger& logger,
                                      std::chrono::milliseconds timeout) {
    const std::string* copy = &copyPath;
    struct stat st {};
    if (::stat(copy->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (realPath(*copy) == realPath(self)) return std::nullopt;

    auto version = askVersion(*copy, timeout);
    if (!version) {
        const std::string aside = *copy + ".failed";
        if (::rename(copy->c_str(), aside.c_str()) == 0) {
            logger.error("用户目录中的新版本无法启动，已移到 " + aside + "，改用系统安装的版本: " +
                         version.error().message());
        } else {
            logger.error("用户目录中的新版本无法启动，也无法移开 (" + std::string(std::strerror(errno)) +
                         ")，改用系统安装的版本: " + version.error().message());
        }
        return std::nullopt;
    }
    auto order = compareVersions(*version, ownVersion);
    if (!order) return std::nullopt;  // this build's own version text is not a number
    if (*order > 0) return *copy;
    // The system's package has caught up: the copy will never run again.
    if (::unlink(copy->c_str()) == 0) {
        logger.info("系统安装的版本 " + ownVersion + " 不比用户目录中的 " + *version + " 旧，已删除 " + *copy);
    }
    return std::nullopt;
}
