// The per-user copy of an installed program: where it lives, how its version
// is asked, and the start-up choice between it and the installed program.

#include <stdlib.h>

#include <sstream>

#include <gtest/gtest.h>

#include "app/per_user_copy.h"
#include "update/update_test_support.h"

using namespace updtest;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(PerUserCopy, LivesInTheDataDirectory) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/u/");
        EXPECT_EQ(*perUserProgramPath(), "/data/u/omvex-invoice-print/bin/omvex-invoice-print");
    }
    ScopedEnv home("HOME", "/home/u");
    for (const char* ignored : {"", "relative/dir"}) {
        ScopedEnv data("XDG_DATA_HOME", ignored);
        EXPECT_EQ(*perUserProgramPath(), "/home/u/.local/share/omvex-invoice-print/bin/omvex-invoice-print");
    }
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    ASSERT_FALSE(perUserProgramPath().ok());
    EXPECT_EQ(perUserProgramPath().error().message(), "未设置 $XDG_DATA_HOME 或 $HOME 环境变量");
}

TEST(PerUserCopy, VersionsCompareNumberByNumber) {
    struct Case {
        std::string a, b;
        std::optional<int> order;
    };
    const std::vector<Case> cases = {
        {"26.6.12", "26.6.12", 0},   {"26.12.31", "26.6.12", 1}, {"26.6.12", "26.12.31", -1},
        {"26.6.12", "26.6.12.0", 0}, {"26.6.12.1", "26.6.12", 1}, {"27.1.1", "26.12.31", 1},
        {"026.6.12", "26.6.12", 0},  {"100.0", "99.9", 1},        {"26.6.12", "", std::nullopt},
        {"26.6.x", "26.6.1", std::nullopt}, {"26..6", "26.6", std::nullopt}, {"v26.6", "26.6", std::nullopt},
        {"26.6.", "26.6", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.order);
    }
}

TEST(PerUserCopy, AsksTheVersionWithoutADisplayAndWithinTheTime) {
    TempDir tmp;
    ScopedEnv display("DISPLAY", ":99");
    struct Case {
        std::string name, body, result;  // result: the version, or the error's text after "<path>: "
    };
    const std::vector<Case> cases = {
        {"answers", "echo 26.12.31", "26.12.31"},
        {"sees-no-display", "[ -z \"$DISPLAY$WAYLAND_DISPLAY\" ] && [ \"$1\" = --version ] && echo 1.2", "1.2"},
        {"fails", "echo 26.12.31; exit 3", "退出状态 3"},
        {"garbage", "echo not-a-version", "没有给出版本号"},
        {"too-long", "head -c 5000 /dev/zero | tr '\\\\0' 1", "没有给出版本号"},
        {"killed", "kill -9 $$", "被信号 9 终止"},
        {"hangs", "exec sleep 30", "没有在 300 毫秒内应答"},
        {"answers-then-hangs", "echo 26.12.31; exec sleep 30", "没有在 300 毫秒内应答"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = tmp / c.name;
        writeFile(program, "#!/bin/sh\n" + c.body + "\n", fs::perms(0755));
        const auto started = std::chrono::steady_clock::now();
        auto version = askVersion(program, 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        if (version) EXPECT_EQ(*version, c.result);
        else EXPECT_EQ(version.error().message(), program + ": " + c.result);
    }
    auto missing = askVersion(tmp / "missing", 300ms);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message().rfind("文件不存在: " + (tmp / "missing") + "\n详情: start " + (tmp / "missing") + ": ", 0), 0u)
        << missing.error().message();
}

TEST(PerUserCopy, StartUpRunsANewerCopySetsAsideAFailingOneAndRemovesAnOldOne) {
    TempDir tmp;
    const std::string self = tmp / "usr/lib/omvex-invoice-print/omvex-invoice-print";
    writeFile(self, script("echo 26.6.12"), fs::perms(0755));
    const std::string copy = tmp / "data/omvex-invoice-print/omvex-invoice-print";
    struct Case {
        std::string name, copyBody;  // "" for no copy
        bool runsCopy;
        std::string left;  // what remains: "copy", "failed" or "none"
        std::string log;
    };
    const std::vector<Case> cases = {
        {"missing", "", false, "none", ""},
        {"newer", "echo 26.12.31", true, "copy", ""},
        {"same", "echo 26.6.12", false, "none", "INF | 系统安装的版本 26.6.12 不比用户目录中的 26.6.12 旧，已删除 " + copy + "\n"},
        {"older", "echo 26.1.1", false, "none", "INF | 系统安装的版本 26.6.12 不比用户目录中的 26.1.1 旧，已删除 " + copy + "\n"},
        {"broken", "exit 127", false, "failed",
         "ERR | 用户目录中的新版本无法启动，已移到 " + copy + ".failed，改用系统安装的版本: " + copy + ": 退出状态 127\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "data");
        if (!c.copyBody.empty()) writeFile(copy, "#!/bin/sh\n" + c.copyBody + "\n", fs::perms(0755));
        std::ostringstream log;
        shell::Logger logger(shell::LogLevel::Info, log);
        auto chosen = chooseCopy(copy, self, "26.6.12", logger, 2s);
        EXPECT_EQ(chosen.has_value(), c.runsCopy);
        if (chosen) EXPECT_EQ(*chosen, copy);
        EXPECT_EQ(fs::exists(copy), c.left == "copy");
        EXPECT_EQ(fs::exists(copy + ".failed"), c.left == "failed");
        EXPECT_EQ(log.str(), c.log);
    }
    // The copy is the program itself: nothing to choose.
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    EXPECT_FALSE(chooseCopy(self, self, "1.0", logger, 2s));
    EXPECT_TRUE(fs::exists(self));
}

TEST(PerUserCopy, UpdateTargetIsTheProgramWhenWritableElseTheCopy) {
    TempDir tmp;
    const std::string exe = tmp / "install/invoice-print";
    writeFile(exe, script("# A"), fs::perms(0755));
    EXPECT_TRUE(userCanReplace(exe));
    EXPECT_EQ(*updateTargetFor(exe), exe);
    ScopedEnv data("XDG_DATA_HOME", (tmp / "data").c_str());
    // A folder nobody may write: only root passes the check anyway.
    fs::permissions(tmp / "install", fs::perms(0555));
    if (::geteuid() != 0) {
        EXPECT_FALSE(userCanReplace(exe));
        EXPECT_EQ(*updateTargetFor(exe), tmp / "data/omvex-invoice-print/bin/omvex-invoice-print");
        EXPECT_TRUE(fs::is_directory(tmp / "data/omvex-invoice-print/bin"));
    }
    fs::permissions(tmp / "install", fs::perms(0755));
}

}  // namespace
