// The state file auth_state.json and the device identity.
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/loopback_support.h"
#include "clientlib/system_text.h"

namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

const char* const kIdPattern = "device-[0-9a-f]{32}";

std::string fileText(const std::string& id) { return "{\n  \"deviceId\": \"" + id + "\"\n}"; }

class AuthStateTest : public ::testing::Test {
protected:
    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome home_{tmp_.str()};
    auth::APIClient client_{auth::ClientConfig{}};

    fs::path dir() const { return tmp_.path() / "ov_auth"; }
    fs::path file() const { return dir() / "auth_state.json"; }
    fs::path backup() const { return dir() / "auth_state.json.bak"; }

    void seed(const std::string& bytes) {
        fs::create_directories(dir());
        ovtest::writeFileBytes(file(), bytes);
    }
    std::string load() {
        auto state = client_.loadOrCreateAuthState();
        EXPECT_TRUE(state.ok()) << state.error().message();
        return state.ok() ? state->DeviceID : std::string();
    }
};

TEST(DeviceIdentity, IsDevicePlus32LowerCaseHexDigitsAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = auth::randomDeviceID();
        ASSERT_TRUE(id.ok()) << id.error().message();
        EXPECT_THAT(*id, MatchesRegex(kIdPattern));
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(AuthStateTest, PathIsUnderTheConfigurationDirectoryWhichIsCreated) {
    auto path = client_.AuthStatePath();
    ASSERT_TRUE(path.ok()) << path.error().message();
    EXPECT_EQ(*path, file().string());
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AuthStateTest, FirstRunWritesOneIndentedKey) {
    std::string id = load();
    EXPECT_THAT(id, MatchesRegex(kIdPattern));
    EXPECT_EQ(ovtest::readFileBytes(file()), fileText(id));
    EXPECT_FALSE(fs::exists(backup()));
    // Nothing else is left in the directory (no lock file).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(AuthStateTest, SecondCallReturnsTheSameIdentityAndLeavesTheFileAlone) {
    std::string first = load();
    // Put the modification time in the past, so a rewrite would show.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    EXPECT_EQ(load(), first);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(AuthStateTest, ExistingFiles) {
    enum class Expect { Kept, NewNoBackup, NewWithBackup };
    struct Case {
        const char* name;
        std::string content;
        Expect expect;
        std::string keptId;
    };
    const Case cases[] = {
        {"valid", R"({"deviceId":"device-abc","other":1})", Expect::Kept, "device-abc"},
        {"blanks around the id stay", R"({"deviceId":"  device-x "})", Expect::Kept, "  device-x "},
        {"not JSON", "this is not json \xFF\x01", Expect::NewWithBackup, ""},
        {"white space only", " \n\t\r\n ", Expect::NewNoBackup, ""},
        {"null", "null", Expect::NewNoBackup, ""},
        {"empty object", "{}", Expect::NewNoBackup, ""},
        {"empty id", R"({"deviceId":""})", Expect::NewNoBackup, ""},
        {"space id", R"({"deviceId":"   ", "extra": true})", Expect::NewNoBackup, ""},
        {"numeric id", R"({"deviceId":12345})", Expect::NewWithBackup, ""},
        {"array", R"(["device-abc"])", Expect::NewWithBackup, ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"deviceId\":\"device-bom\"}", Expect::NewWithBackup, ""},
        {"trailing garbage", R"({"deviceId":"device-abc"} x)", Expect::NewWithBackup, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(backup());
        seed(c.content);
        std::string id = load();
        switch (c.expect) {
            case Expect::Kept:
                EXPECT_EQ(id, c.keptId);
                EXPECT_EQ(ovtest::readFileBytes(file()), c.content);
                EXPECT_FALSE(fs::exists(backup()));
                break;
            case Expect::NewNoBackup:
                EXPECT_THAT(id, MatchesRegex(kIdPattern));
                EXPECT_EQ(ovtest::readFileBytes(file()), fileText(id));
                EXPECT_FALSE(fs::exists(backup()));
                break;
            case Expect::NewWithBackup:
                EXPECT_THAT(id, MatchesRegex(kIdPattern));
                EXPECT_EQ(ovtest::readFileBytes(file()), fileText(id));
                EXPECT_EQ(ovtest::readFileBytes(backup()), c.content);
                break;
        }
    }
}

TEST_F(AuthStateTest, AnEarlierBackupIsReplaced) {
    seed("first damage");
    load();
    seed("second");
    load();
    EXPECT_EQ(ovtest::readFileBytes(backup()), "second");
}

TEST_F(AuthStateTest, SaveWritesTheWholeRecord) {
    ASSERT_FALSE(client_.saveAuthState(auth::AuthState{"device-given"}));
    EXPECT_EQ(ovtest::readFileBytes(file()), fileText("device-given"));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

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

TEST_F(AuthStateTest, ManyFirstCallsAtOnceFindOneIdentity) {
    constexpr int kThreads = 32;
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            auto state = client_.loadOrCreateAuthState();
            if (state.ok()) ids[i] = state->DeviceID;
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(ids.begin(), ids.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_THAT(*distinct.begin(), MatchesRegex(kIdPattern));
    EXPECT_EQ(ovtest::readFileBytes(file()), fileText(*distinct.begin()));
}

TEST_F(AuthStateTest, AnotherHolderOfTheDirectoryLockIsWaitedFor) {
    // Another process's lock looks the same as this one: flock on the
    // directory through a separate open file description.
    fs::create_directories(dir());
    int fd = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::string id;
    std::thread caller([&] {
        auto state = client_.loadOrCreateAuthState();
        if (state.ok()) id = state->DeviceID;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(fs::exists(file()));
    // The other holder makes the identity first; the waiting call must find it.
    ovtest::writeFileBytes(file(), fileText("device-from-elsewhere"));
    ::close(fd);
    caller.join();
    EXPECT_EQ(id, "device-from-elsewhere");
}

}  // namespace
