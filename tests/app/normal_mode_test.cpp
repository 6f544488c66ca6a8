// The end of normal mode: after the window has closed, bound calls that are
// still running keep a whole App, and the process ends with status 0 without
// running destructors or exit handlers (which would free the App, its client
// and the logger under those calls).

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/fake_context.h"
#include "app/normal_mode.h"

namespace fs = std::filesystem;

namespace {

std::string gMarker;

// Written only if the process runs its exit handlers.
void markExitHandlers() { std::ofstream(gMarker) << "exit handlers ran"; }

std::string freshDir() {
    std::string pattern = (fs::temp_directory_path() / "ov_normal_mode_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Stands in for the shell: starts the App, leaves a bound call running on a
// thread of its own (as a large read does when the window is closed), runs
// the shut-down step and returns, as shell::run does when the window closes.
ov::Status closeWithACallInFlight(const shell::Options& options, const std::string& file) {
    static ovtest::FakeContext ctx;
    options.onStartup(ctx);
    static std::atomic<int> calls{0};
    const shell::BoundMethod load = options.methods.at("LoadInvoiceFiles");
    std::thread([load, file] {
        for (;;) {
            auto result = load(shell::Json::array({shell::Json::array({file})}));
            if (!result.ok() || result->size() != 1) {
                std::fprintf(stderr, "bound call broke: %s\n", result.ok() ? "size" : result.error().message().c_str());
                ::_exit(3);
            }
            ++calls;
        }
    }).detach();
    while (calls.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    options.onShutdown();
    return std::nullopt;
}

}  // namespace

TEST(NormalMode, EndsWithStatusZeroWithoutRunningDestructors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again: it must see the same folder.
    const char* inherited = std::getenv("OV_NORMAL_MODE_TEST_DIR");
    const std::string dir = inherited ? inherited : freshDir();
    ::setenv("OV_NORMAL_MODE_TEST_DIR", dir.c_str(), 1);
    gMarker = dir + "/exit-handlers";
    const std::string invoice = dir + "/a.pdf";
    std::ofstream(invoice) << "%PDF-1.4 stand-in";

    EXPECT_EXIT(
        {
            std::atexit(markExitHandlers);
            shell::Logger logger(shell::LogLevel::Info);
            runNormalMode([&](const shell::Options& o) { return closeWithACallInFlight(o, invoice); }, nullptr,
                          logger);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(gMarker)) << "exit handlers and destructors ran while a bound call used the App";
    ::unsetenv("OV_NORMAL_MODE_TEST_DIR");
    fs::remove_all(dir);
}

TEST(NormalMode, ShellThatCannotStartReportsAndEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shell::Logger logger(shell::LogLevel::Info);
            runNormalMode([](const shell::Options&) -> ov::Status { return ov::Error("no display"); }, nullptr,
                          logger);
        },
        ::testing::ExitedWithCode(1), "^应用启动失败: no display\n$");
}
