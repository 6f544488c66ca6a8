// The update's installation on Windows, with a real program (the stand-in
// built beside this test) installed, moved aside while it runs, and started;
// and helper mode run as a process of its own.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include <windows.h>

#include "app/update_install.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"
#include "update/update_test_support.h"

using namespace updtest;
using ::testing::StartsWith;

namespace {

// The longest a started program may take to show that it ran (Wine on a
// loaded machine starts programs slowly); the waits end as soon as it has.
constexpr std::chrono::seconds kProgramStart{120};

// The stand-in program's bytes: a real Windows program.
std::string standInBytes() {
    auto self = runningExecutablePath();
    return self ? readFile(auth::textOf(auth::pathOf(*self).parent_path() / "stand_in_program.exe")) : std::string();
}

// Lines the program at `exe` wrote at its starts ("<cwd>|<args>").
std::vector<std::string> startsOf(const std::string& exe) {
    std::vector<std::string> lines;
    std::string text = readFile(exe + ".ran");
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string slashed(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Starts a program and hands back its process handle (closed by the caller).
HANDLE start(const std::string& exe, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + auth::widen(exe) + L"\"";
    for (const auto& a : args) line += L" \"" + auth::widen(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(auth::widen(exe).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Folders with Chinese names: every step goes through wide paths.
struct Layout {
    TempDir tmp;
    std::string installDir = tmp / "程序 目录";
    std::string installed = installDir + "/发票打印.exe";
    std::string work = tmp / "更新";
    Layout() {
        writeFile(installed, "MZ the old program");
        fs::create_directories(auth::pathOf(work));
    }
};

TEST(InstallOnWindows, AnExeMovesTheOldProgramAsideAndStartsTheNewOneInItsFolder) {
    Layout l;
    const std::string package = l.work + "/新版本.exe";
    writeFile(package, standInBytes());
    ASSERT_FALSE(applyUpdateWindows(package, l.work, l.installed));
    EXPECT_EQ(readFile(l.installed), standInBytes());
    EXPECT_EQ(readFile(l.installed + ".old"), "MZ the old program");
    EXPECT_FALSE(fs::exists(auth::pathOf(l.work)));
    ASSERT_TRUE(waitFor([&] { return !startsOf(l.installed).empty(); }, kProgramStart));
    EXPECT_EQ(slashed(startsOf(l.installed)[0]), slashed(l.installDir));
}

TEST(InstallOnWindows, TheRunningProgramIsReplacedAndAnEarlierBackupGoes) {
    Layout l;
    writeFile(l.installed, standInBytes());
    writeFile(l.installed + ".old", "MZ an earlier backup");
    const std::string go = l.tmp / "go";
    HANDLE running = start(l.installed, {"--wait", go});
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(waitFor([&] { return startsOf(l.installed).size() == 1; }, kProgramStart));

    const std::string package = l.work + "/pkg.exe";
    writeFile(package, standInBytes() + std::string("the new version"));
    auto err = applyUpdateWindows(package, l.work, l.installed);
    EXPECT_FALSE(err) << err->message();
    EXPECT_EQ(readFile(l.installed), standInBytes() + "the new version");
    EXPECT_EQ(readFile(l.installed + ".old"), standInBytes());  // the running one, moved aside
    EXPECT_TRUE(waitFor([&] { return startsOf(l.installed).size() == 2; }, kProgramStart));

    writeFile(go, "");
    EXPECT_EQ(::WaitForSingleObject(running, 60000), WAIT_OBJECT_0);
    ::CloseHandle(running);
}

TEST(InstallOnWindows, AZipGivesItsFirstExeInWalkOrder) {
    Layout l;
    const std::string package = l.work + "/pkg.zip";
    writeZip(package, {{"readme.txt", "not a program"},
                       {"b/tool.exe", standInBytes()},
                       {"a/", "", 0755, true},
                       {"a/first.EXE", standInBytes() + "first"},
                       {"c.exe", "MZ last"}});
    ASSERT_FALSE(applyUpdateWindows(package, l.work, l.installed));
    EXPECT_EQ(readFile(l.installed), standInBytes() + "first");
}

TEST(InstallOnWindows, RefusedPackagesLeaveTheProgramAsItIs) {
    struct Case {
        const char* name;
        std::string package;  // under the work folder
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not an .exe", "pkg.bin", "MZ but named otherwise", "更新包格式不正确，预期 .exe 文件"},
        {"an HTML page", "pkg.exe", "<html>error</html>", "更新包格式不正确，预期 .exe 文件"},
        {"an empty file", "pkg.exe", "", "更新包格式不正确，预期 .exe 文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        writeFile(l.work + "/" + c.package, c.bytes);
        auto err = applyUpdateWindows(l.work + "/" + c.package, l.work, l.installed);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), c.expected);
        EXPECT_EQ(readFile(l.installed), "MZ the old program");
        EXPECT_FALSE(fs::exists(auth::pathOf(l.installed + ".old")));
    }
    Layout l;
    writeZip(l.work + "/pkg.zip", {{"readme.txt", "no program"}});
    auto err = applyUpdateWindows(l.work + "/pkg.zip", l.work, l.installed);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "ZIP 包中未找到可执行文件");
    EXPECT_EQ(readFile(l.installed), "MZ the old program");
}

TEST(InstallOnWindows, ANewVersionThatCannotStartIsReplacedByTheOldOneAgain) {
    Layout l;
    const std::string package = l.work + "/pkg.exe";
    writeFile(package, "MZ but no program Windows can load");
    auto err = applyUpdateWindows(package, l.work, l.installed);
    ASSERT_TRUE(err);
    EXPECT_THAT(err->message(), StartsWith("启动新版本失败: start " + slashed(auth::textOf(auth::pathOf(l.installed)))));
    EXPECT_EQ(readFile(l.installed), "MZ the old program");
    EXPECT_FALSE(fs::exists(auth::pathOf(l.installed + ".old")));
}

TEST(HelperModeOnWindows, ReplacesTheTargetByTheSourceAndRemovesTheWorkFolder) {
    TempDir tmp;
    const std::string host = tmp / "助手.exe";
    writeFile(host, standInBytes());
    writeFile(tmp / "新/app/程序.exe", "new program");
    writeFile(tmp / "新/app/data/表.txt", "new data");
    writeFile(tmp / "旧/app/old.txt", "old");
    writeFile(tmp / "work/pkg.zip", "downloaded");
    const std::string opened = tmp / "opened.txt";
    ::_wputenv_s(L"OV_TEST_OPEN_RECORD", auth::widen(opened).c_str());
    HANDLE helper = start(host, {"--install-update", tmp / "新/app", tmp / "旧/app", tmp / "work"});
    ASSERT_NE(helper, nullptr);
    ASSERT_EQ(::WaitForSingleObject(helper, 120000), WAIT_OBJECT_0);  // it waits its 3 seconds first
    DWORD code = 99;
    ::GetExitCodeProcess(helper, &code);
    ::CloseHandle(helper);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(treeOf(tmp / "旧/app").size(), 3u);
    EXPECT_EQ(readFile(tmp / "旧/app/程序.exe"), "new program");
    EXPECT_EQ(readFile(tmp / "旧/app/data/表.txt"), "new data");
    EXPECT_FALSE(fs::exists(auth::pathOf(tmp / "旧/app/old.txt")));
    EXPECT_FALSE(fs::exists(auth::pathOf(tmp / "work")));
    EXPECT_EQ(readFile(opened), tmp / "旧/app" + "\n");  // then opened for the user
    ::_wputenv_s(L"OV_TEST_OPEN_RECORD", L"");
}

}  // namespace
