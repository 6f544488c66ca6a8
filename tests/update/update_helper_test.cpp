// Helper mode run as a real process: the built invoice-print with
// "--install-update source target work". Each run waits its 3 seconds.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "update/update_test_support.h"

using namespace updtest;

namespace {

struct HelperRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string err;
};

// Starts the program without a shell. PATH is only the test's own bin
// directory, so the real xdg-open never runs.
HelperRun runHelper(const std::string& source, const std::string& target, const std::string& work, const std::string& path,
              const std::string& errFile) {
    const std::string program = std::string(OV_BINARY_DIR) + "/invoice-print";
    std::vector<std::string> argv = {program, "--install-update", source, target, work};
    std::vector<std::string> env = {"PATH=" + path, "HOME=/nonexistent"};
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    HelperRun run;
    if (rc != 0) {
        run.err = "spawn failed";
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.err = readFile(errFile);
    return run;
}

struct HelperCase {
    std::string name;
    bool targetBehindAFile;  // the target's parent is a regular file: it cannot be removed
    bool xdgOpenPresent;
    int status;
    std::string errPrefix;  // "" for no output on standard error
};

}  // namespace

class HelperMode : public ::testing::TestWithParam<HelperCase> {};

TEST_P(HelperMode, ReplacesTargetOrLeavesIt) {
    const HelperCase& c = GetParam();
    TempDir tmp;
    const std::string source = tmp / "source";
    writeFile(source + "/bin/app", "new program", fs::perms(0755));
    writeFile(source + "/share/readme", "new text");
    fs::create_directories(source + "/empty");

    std::string target = tmp / "target";
    if (c.targetBehindAFile) {
        writeFile(tmp / "plain", "a file, not a directory");
        target = tmp / "plain/target";
    } else {
        writeFile(target + "/old-only", "stale");
        writeFile(target + "/bin/app", "old program", fs::perms(0755));
    }
    const std::string work = tmp / "work";
    writeFile(work + "/leftover.zip", "package");

    // A stand-in xdg-open that records what it was asked to open.
    const std::string bin = tmp / "bin";
    fs::create_directories(bin);
    const std::string opened = tmp / "opened";
    if (c.xdgOpenPresent) writeFile(bin + "/xdg-open", script("printf '%s' \"$*\" > " + opened), fs::perms(0755));

    HelperRun run = runHelper(source, target, work, bin, tmp / "stderr");

    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.errPrefix.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.err.rfind(c.errPrefix, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n"));
    }
    if (c.status == 0) {
        EXPECT_EQ(treeOf(target), treeOf(source)) << "the old tree is gone, the new one copied";
        EXPECT_EQ(modeOf(target + "/bin/app") & 0111, 0111u) << "programs stay runnable";
        EXPECT_FALSE(fs::exists(work));
    } else {
        EXPECT_FALSE(fs::exists(target)) << "nothing copied";
        EXPECT_TRUE(fs::exists(work + "/leftover.zip")) << "the early exit leaves work alone";
        EXPECT_EQ(readFile(tmp / "plain"), "a file, not a directory");
    }
    if (c.xdgOpenPresent && c.status == 0) {
        EXPECT_TRUE(waitFor([&] { return readFile(opened) == target; })) << readFile(opened);
    } else {
        EXPECT_FALSE(fs::exists(opened));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, HelperMode,
                         ::testing::Values(HelperCase{"Replaces", false, true, 0, ""},
                                           HelperCase{"UnremovableTarget", true, true, 1, "删除旧应用包失败: "},
                                           HelperCase{"OpenerMissing", false, false, 0, "启动新应用失败: "}),
                         [](const auto& info) { return info.param.name; });
