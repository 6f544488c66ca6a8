// The state file's failures as POSIX reports them, and the directory lock
// as another process holds it (flock).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth_state_fixture.h"
#include "clientlib/file_size_limit_posix.h"
#include "clientlib/loopback_support.h"
#include "clientlib/system_text.h"

namespace {

using ovtest::AuthStateTest;
using ovtest::fileText;
namespace fs = std::filesystem;

TEST_F(AuthStateTest, Failures) {
    // Every case holds for any user: none relies on file modes, which do not
    // stop root.
    std::optional<ovtest::ScopedFileSizeLimit> sizeLimit;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> expected;
    };
    const Case cases[] = {
        {"configuration directory cannot be created",
         [&] { ovtest::writeFileBytes(dir(), "a file where the folder should be"); },
         [&] { return "创建授权目录失败: " + ovtest::systemText("路径中有一段不是文件夹", "mkdir", dir().string(), "Not a directory"); }},
        {"state file cannot be read",
         [&] { fs::create_directories(file()); },
         [&] { return "读取授权文件失败: " + ovtest::systemText("是文件夹，不是文件", "read", file().string(), "Is a directory"); }},
        {"missing file cannot be written",
         [&] {
             fs::create_directories(dir());
             fs::create_symlink(tmp_.path() / "nowhere" / "state", file());
         },
         [&] { return ovtest::systemText("文件不存在", "open", file().string(), "No such file or directory"); }},
        {"damaged file cannot be rewritten",
         [&] {
             fs::create_directories(dir());
             ovtest::writeFileBytes(file(), "not JSON");
             sizeLimit.emplace(16);  // the backup fits, the new record does not
         },
         [&] { return "重建授权文件失败: " + ovtest::systemText("文件过大", "write", file().string(), "File too large"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        c.arrange();
        auto state = client_.loadOrCreateAuthState();
        sizeLimit.reset();
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().message(), c.expected());
    }
}

TEST_F(AuthStateTest, NoConfigurationDirectoryIsAnError) {
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string oldHome = home ? home : "";
    ::unsetenv("HOME");
    auto path = client_.AuthStatePath();
    if (home) ::setenv("HOME", oldHome.c_str(), 1);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().message(), "读取系统配置目录失败: 未设置 $XDG_CONFIG_HOME 或 $HOME 环境变量");
}

TEST_F(AuthStateTest, AnotherHolderOfTheDirectoryLockIsWaitedFor) {
    // Another process's lock looks the same as this one: flock on the
    // directory through a separate open file description.
    fs::create_directories(dir());
    int fd = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    expectFirstLoadWaitsForTheHolder([fd] { ::close(fd); });
}

}  // namespace
