// The state file auth_state.json and the device identity.
#include <filesystem>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth_state_fixture.h"
#include "clientlib/loopback_support.h"

namespace {

using ovtest::AuthStateTest;
using ovtest::fileText;
using ovtest::kIdPattern;
namespace fs = std::filesystem;

// std::regex rather than gtest's own: on Windows gtest has only a simple
// engine without counted repeats.
MATCHER(IsDeviceId, "is \"device-\" and 32 lower-case hex digits") { return std::regex_match(arg, std::regex(kIdPattern)); }

TEST(DeviceIdentity, IsDevicePlus32LowerCaseHexDigitsAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = auth::randomDeviceID();
        ASSERT_TRUE(id.ok()) << id.error().message();
        EXPECT_THAT(*id, IsDeviceId());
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
    EXPECT_THAT(id, IsDeviceId());
    EXPECT_EQ(ovtest::readFileBytes(file()), fileText(id));
    EXPECT_FALSE(fs::exists(backup()));
    // Nothing else is left in the directory (no lock file).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(AuthStateTest, SecondCallReturnsTheSameIdentityAndLeavesTheFileAlone) {
    std::string first = load();
    // Put the modification time in the past, so a rewrite would show.
    const auto past = fs::last_write_time(file()) - std::chrono::hours(24 * 365 * 10);
    fs::last_write_time(file(), past);
    EXPECT_EQ(load(), first);
    EXPECT_EQ(fs::last_write_time(file()), past);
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
                EXPECT_THAT(id, IsDeviceId());
                EXPECT_EQ(ovtest::readFileBytes(file()), fileText(id));
                EXPECT_FALSE(fs::exists(backup()));
                break;
            case Expect::NewWithBackup:
                EXPECT_THAT(id, IsDeviceId());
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
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
}

TEST_F(AuthStateTest, AHolderOfTheFolderLockIsWaitedFor) {
    // The lock as this platform takes it (flock on Linux, a named mutex on
    // Windows), held by another thread.
    fs::create_directories(dir());
    auto held = std::make_unique<auth::DirLock>(auth::textOf(dir()));
    expectFirstLoadWaitsForTheHolder([&held] { held.reset(); });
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
    EXPECT_THAT(*distinct.begin(), IsDeviceId());
    EXPECT_EQ(ovtest::readFileBytes(file()), fileText(*distinct.begin()));
}

}  // namespace
