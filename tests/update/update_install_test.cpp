// Installation over a stand-in installed executable, zip unpacking rules,
// copying and removal. Nothing here touches the running test binary.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "app/update_install.h"
#include "update/update_test_support.h"
#include "clientlib/system_text.h"

using namespace updtest;

namespace {

const std::string kOld = script("# the installed version A");
const std::string kNewB = script("echo started > started-marker");
const std::string kNewA = script("# version A from the folder app");

// A stand-in install: <tmp>/install/invoice-print (version A) and a work
// directory <tmp>/work that holds the package, as the update task leaves it.
struct Install {
    TempDir tmp;
    std::string installDir = tmp / "install";
    std::string exe = installDir + "/invoice-print";
    std::string backup = exe + ".old";
    std::string work = tmp / "work";

    Install() {
        writeFile(exe, kOld, fs::perms(0755));
        fs::create_directories(work);
    }
    ov::Status apply(const std::string& package) { return applyUpdateWindows(package, work, exe); }
};

struct InstallCase {
    std::string name;
    // Builds the package inside the work directory and returns its path.
    std::function<std::string(Install&)> package;
    std::string error;      // "" for success; a trailing "…" means "begins with"
    std::string installed;  // expected content of the installed path afterwards
};

std::string put(Install& in, const std::string& name, const std::string& content) {
    std::string p = in.work + "/" + name;
    writeFile(p, content);  // downloaded files carry no execute bit
    return p;
}

std::string zipped(Install& in, const std::string& name, const std::vector<ZipEntry>& entries) {
    std::string p = in.work + "/" + name;
    writeZip(p, entries);
    return p;
}

bool matches(const std::string& actual, const std::string& expected) {
    const std::string ellipsis = "…";
    if (expected.size() >= ellipsis.size() && expected.ends_with(ellipsis)) {
        return actual.rfind(expected.substr(0, expected.size() - ellipsis.size()), 0) == 0;
    }
    return actual == expected;
}

}  // namespace

class InstallCases : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallCases, LeavesAWorkingProgram) {
    const InstallCase& c = GetParam();
    Install in;
    std::string package = c.package(in);
    ov::Status result = in.apply(package);

    if (c.error.empty()) {
        ASSERT_FALSE(result) << result->message();
        EXPECT_EQ(readFile(in.exe), c.installed);
        EXPECT_EQ(modeOf(in.exe), 0755u);
        EXPECT_EQ(readFile(in.backup), kOld) << "the previous version is kept as the backup";
        EXPECT_FALSE(fs::exists(in.work)) << "the work directory goes before the start";
    } else {
        ASSERT_TRUE(result);
        EXPECT_TRUE(matches(result->message(), c.error)) << result->message();
        EXPECT_EQ(readFile(in.exe), kOld) << "byte for byte as before";
        EXPECT_EQ(modeOf(in.exe), 0755u);
        EXPECT_FALSE(fs::exists(in.backup)) << "no backup is left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallCases,
    ::testing::Values(
        InstallCase{"ExecutablePackage", [](Install& in) { return put(in, "invoice-print-B", kNewB); }, "", kNewB},
        InstallCase{"UpperCaseExeNameIsJustAName", [](Install& in) { return put(in, "SETUP.EXE", kNewB); }, "",
                    kNewB},
        InstallCase{"TopLevelFileSortsBeforeFolder",
                    [](Install& in) {
                        return zipped(in, "update.zip",
                                      {{"app/A", kNewA, 0755}, {"B", kNewB, 0755}, {"README", "text", 0644}});
                    },
                    "", kNewB},
        InstallCase{"OnlyFileInAFolder",
                    [](Install& in) {
                        return zipped(in, "update.zip", {{"app/", "", 0755, true}, {"app/A", kNewA, 0755}});
                    },
                    "", kNewA},
        InstallCase{"UpperCaseZipSuffix",
                    [](Install& in) { return zipped(in, "UPDATE.Zip", {{"bin/tool", kNewB, 0755}}); }, "", kNewB},
        InstallCase{"ZipWithoutExecutePermission",
                    [](Install& in) {
                        return zipped(in, "update.zip", {{"setup.exe", kNewB, 0644}, {"readme.txt", "x", 0644}});
                    },
                    "ZIP 包中未找到可执行文件", ""},
        InstallCase{"ZipMadeOnWindows",
                    [](Install& in) {
                        return zipped(in, "update.zip", {{"app.exe", kNewB, 0644, false, ZIP_OPSYS_DOS}});
                    },
                    "ZIP 包中未找到可执行文件", ""},
        InstallCase{"ZipEntriesClimbingOutAreSkipped",
                    [](Install& in) {
                        return zipped(in, "update.zip",
                                      {{"../escaped", kNewB, 0755},
                                       {"a/../../escaped2", kNewB, 0755},
                                       {"setup..exe", kNewB, 0755}});
                    },
                    "ZIP 包中未找到可执行文件", ""},
        InstallCase{"ZipPickIsNotAProgram",
                    [](Install& in) { return zipped(in, "update.zip", {{"notes.txt", "just text", 0755}}); },
                    "更新包格式不正确，预期 .exe 文件", ""},
        InstallCase{"NotAProgram", [](Install& in) { return put(in, "update", "<html>not found</html>"); },
                    "更新包格式不正确，预期 .exe 文件", ""},
        InstallCase{"EmptyPackage", [](Install& in) { return put(in, "update", ""); },
                    "更新包格式不正确，预期 .exe 文件", ""},
        InstallCase{"BrokenZip", [](Install& in) { return put(in, "update.zip", "PK but not really"); },
                    "解压失败: …", ""},
        InstallCase{"NewVersionCannotStart",
                    [](Install& in) { return put(in, "invoice-print", "#!/nonexistent/interpreter\n"); },
                    "启动新版本失败: …", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Install, NewCopyStartsInTheInstallDirectory) {
    Install in;
    ASSERT_FALSE(in.apply(put(in, "pkg", kNewB)));
    // The new program writes its marker into its working directory.
    EXPECT_TRUE(waitFor([&] { return fs::exists(in.installDir + "/started-marker"); }));
}

TEST(Install, FailedStartRemovesWorkDirectoryAndRestoresBytes) {
    Install in;
    std::string big = "\x7f" "ELF garbage that execve refuses" + std::string(100000, '\x01');
    ov::Status result = in.apply(put(in, "pkg", big));
    ASSERT_TRUE(result);
    EXPECT_TRUE(matches(result->message(), "启动新版本失败: …")) << result->message();
    EXPECT_EQ(readFile(in.exe), kOld);
    EXPECT_FALSE(fs::exists(in.backup));
    EXPECT_FALSE(fs::exists(in.work)) << "removed before the start was tried";
}

// An update of a program the user cannot write goes to the user's own copy;
// the first one has nothing to replace and keeps no backup.
TEST(Install, FirstPerUserCopyIsInstalledWithoutBackupAndRemovedWhenItCannotStart) {
    Install in;
    const std::string copy = in.tmp / "data/omvex-invoice-print/omvex-invoice-print";
    fs::create_directories(fs::path(copy).parent_path());
    ASSERT_FALSE(applyUpdateWindows(put(in, "pkg", kNewB), in.work, copy));
    EXPECT_EQ(readFile(copy), kNewB);
    EXPECT_EQ(modeOf(copy), 0755u);
    EXPECT_FALSE(fs::exists(copy + ".old"));
    EXPECT_TRUE(waitFor([&] { return fs::exists(fs::path(copy).parent_path() / "started-marker"); }));
    EXPECT_EQ(readFile(in.exe), kOld) << "the installed program is untouched";

    fs::remove(copy);
    fs::create_directories(in.work);
    std::string big = "\x7f" "ELF garbage that execve refuses" + std::string(100000, '\x01');
    ov::Status result = applyUpdateWindows(put(in, "pkg", big), in.work, copy);
    ASSERT_TRUE(result);
    EXPECT_TRUE(matches(result->message(), "启动新版本失败: …")) << result->message();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(entriesWithPrefix(fs::path(copy).parent_path().string(), "."), std::vector<std::string>{});
}

TEST(Install, EarlierBackupIsReplaced) {
    Install in;
    writeFile(in.backup, "the version before A", fs::perms(0755));
    ASSERT_FALSE(in.apply(put(in, "pkg", kNewB)));
    EXPECT_EQ(readFile(in.exe), kNewB);
    EXPECT_EQ(readFile(in.backup), kOld);
}

TEST(Install, BackupPathBlockedLeavesEverythingAsIs) {
    Install in;
    writeFile(in.backup + "/occupied", "a directory where the backup would go");
    ov::Status result = in.apply(put(in, "pkg", kNewB));
    ASSERT_TRUE(result);
    EXPECT_TRUE(matches(result->message(), "重命名当前程序文件失败: 是文件夹，不是文件: …")) << result->message();
    EXPECT_EQ(readFile(in.exe), kOld);
    EXPECT_TRUE(fs::exists(in.work + "/pkg")) << "the caller removes the work directory";
}

// The copy fails half-way: a file size limit stops the write (root ignores
// permission bits, but not this limit).
TEST(Install, FailedCopyPutsTheBackupBack) {
    Install in;
    std::string package = put(in, "pkg", script("# " + std::string(300000, 'x')));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ov::Status result = in.apply(package);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(result);
    EXPECT_TRUE(matches(result->message(), "复制新版本文件失败: 复制文件内容失败: 文件过大: …")) << result->message();
    EXPECT_EQ(readFile(in.exe), kOld);
    EXPECT_EQ(modeOf(in.exe), 0755u);
    EXPECT_FALSE(fs::exists(in.backup));
}

// ---- an installation killed part-way ----------------------------------------------

namespace {

// Runs a program (no shell) and gives its standard output, or "" when it
// could not run or failed.
std::string outputOf(const std::string& program) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// Installs in a child process that is killed (SIGKILL) right after the named
// step; "" lets it run to the end. Gives the steps it went through.
std::vector<std::string> installKilledAfter(Install& in, const std::string& package, const std::string& killStep) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        applyUpdateWindows(package, in.work, in.exe, [&](const std::string& step) {
            std::string line = step + "\n";
            (void)!::write(fds[1], line.data(), line.size());
            if (step == killStep) ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!killStep.empty()) EXPECT_TRUE(WIFSIGNALED(status)) << killStep;
    std::vector<std::string> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) steps.push_back(line);
    return steps;
}

}  // namespace

// Whenever the process dies (logout, a crash, the power), the installed path
// holds a whole program that runs: the old version or the new one.
TEST(Install, KilledAtAnyStepLeavesARunnableProgram) {
    const std::string oldVersion = script("echo A");
    const std::string newVersion = script("echo B");
    std::vector<std::string> steps;
    {
        Install in;
        writeFile(in.exe, oldVersion, fs::perms(0755));
        steps = installKilledAfter(in, put(in, "pkg", newVersion), "");
        EXPECT_EQ(outputOf(in.exe), "B\n");
    }
    ASSERT_GE(steps.size(), 5u) << "every step that changes a file reports itself";
    for (const std::string& step : steps) {
        Install in;
        writeFile(in.exe, oldVersion, fs::perms(0755));
        installKilledAfter(in, put(in, "pkg", newVersion), step);
        const std::string out = outputOf(in.exe);
        EXPECT_TRUE(out == "A\n" || out == "B\n") << "killed after " << step << ": the installed path holds "
                                                     << (fs::exists(in.exe) ? "'" + readFile(in.exe) + "'" : "nothing");
        if (out == "B\n") EXPECT_EQ(readFile(in.backup), oldVersion) << step << ": the old version is kept as the backup";
        // Nothing of ours but the program and its backup beside it.
        for (const std::string& name : entriesWithPrefix(in.installDir, "")) {
            EXPECT_TRUE(name == "invoice-print" || name == "invoice-print.old" ||
                        name.rfind(".invoice-print.", 0) == 0)
                << step << ": " << name;
        }
    }
}

TEST(Install, InstalledPathThatCannotBeResolved) {
    Install in;
    ov::Status result = applyUpdateWindows(put(in, "pkg", kNewB), in.work, "");
    ASSERT_TRUE(result);
    EXPECT_TRUE(matches(result->message(), "解析程序路径失败: …")) << result->message();
    EXPECT_EQ(readFile(in.exe), kOld);
}

// The production overload finds this test binary, but refuses the package
// before anything is moved.
TEST(Install, RunningExecutableIsUntouchedWhenPackageIsRefused) {
    Install in;
    ov::Status result = applyUpdateWindows(put(in, "update", "no program"), in.work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message(), "更新包格式不正确，预期 .exe 文件");
    EXPECT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").string() + ".old"));
}

// ---- unpacking ------------------------------------------------------------------

TEST(ExtractZip, KeepsEverythingInsideTheDestination) {
    TempDir tmp;
    std::string outer = tmp / "outer";
    std::string dest = outer + "/dest";
    fs::create_directories(dest);
    std::string archive = tmp / "a.zip";
    writeZip(archive, {
                          {"../up", "1"},
                          {"a/../../up2", "2"},
                          {"setup..exe", "3"},
                          {"a/../b", "4"},
                          {"/abs/c", "5"},
                          {"dir\\sub\\d", "6"},
                          {"./e", "7"},
                          {"f//g", "8"},
                          {"empty/", "", 0755, true},
                          {"tool", "9", 0750},
                      });
    ::umask(022);
    ASSERT_FALSE(extractZip(archive, dest));

    std::map<std::string, std::string> expected = {
        {"b", "4"},        {"abs", "<dir>"}, {"abs/c", "5"}, {"dir", "<dir>"}, {"dir/sub", "<dir>"},
        {"dir/sub/d", "6"}, {"e", "7"},       {"f", "<dir>"}, {"f/g", "8"},     {"empty", "<dir>"},
        {"tool", "9"},
    };
    EXPECT_EQ(treeOf(dest), expected);
    EXPECT_EQ(entriesWithPrefix(outer, ""), std::vector<std::string>{"dest"}) << "nothing beside dest";
    EXPECT_FALSE(fs::exists(tmp / "up2"));
    EXPECT_EQ(modeOf(dest + "/tool"), 0750u) << "the entry's own permission bits";
    EXPECT_EQ(modeOf(dest + "/b"), 0644u);
}

// What a hostile or careless archive's modes turn into: a symbolic-link entry
// becomes a plain file holding the link's text (never a link that a later
// write or the install could follow out of the work directory), and the
// set-user-ID, set-group-ID and sticky bits are dropped.
TEST(ExtractZip, ModesAreOnlyPermissionBits) {
    TempDir tmp;
    std::string dest = tmp / "dest";
    fs::create_directories(dest);
    writeZip(tmp / "a.zip", {
                                {"link-out", "/etc/passwd", S_IFLNK | 0777},
                                {"link-up", "../outside", S_IFLNK | 0777},
                                {"setuid", "#!/bin/sh\n", 04755},
                                {"setgid-sticky", "x", 03755},
                            });
    ::umask(022);
    ASSERT_FALSE(extractZip(tmp / "a.zip", dest));
    struct Case {
        std::string name, content;
        unsigned mode;
    };
    for (const Case& c : std::vector<Case>{{"link-out", "/etc/passwd", 0755},
                                           {"link-up", "../outside", 0755},
                                           {"setuid", "#!/bin/sh\n", 0755},
                                           {"setgid-sticky", "x", 0755}}) {
        const std::string path = dest + "/" + c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name << " is not a link";
        EXPECT_EQ(readFile(path), c.content) << c.name;
        EXPECT_EQ(modeOf(path), c.mode) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp / "outside"));
}

// A link entry picked as the new program is refused like any other file
// that is not one; a set-user-ID program is installed without the bit.
TEST(Install, LinkAndSetuidEntries) {
    {
        Install in;
        ov::Status result = in.apply(zipped(in, "update.zip", {{"app", "/bin/sh", S_IFLNK | 0777}}));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->message(), "更新包格式不正确，预期 .exe 文件");
        EXPECT_EQ(readFile(in.exe), kOld);
    }
    {
        Install in;
        ASSERT_FALSE(in.apply(zipped(in, "update.zip", {{"app", kNewB, 04755}})));
        EXPECT_EQ(readFile(in.exe), kNewB);
        EXPECT_EQ(modeOf(in.exe), 0755u);
    }
}

TEST(ExtractZip, NotAnArchive) {
    TempDir tmp;
    writeFile(tmp / "x.zip", "plain text");
    ov::Status result = extractZip(tmp / "x.zip", tmp / "dest");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message(), "不是 ZIP 压缩包，或已损坏\n详情: Not a zip archive");
}

TEST(CleanPath, Table) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{{"", "."},
                                           {"a/./b", "a/b"},
                                           {"a//b/", "a/b"},
                                           {"../a", "../a"},
                                           {"a/../../b", "../b"},
                                           {"/../a", "/a"},
                                           {"a/b/..", "a"},
                                           {"/", "/"}}) {
        EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
    }
    EXPECT_EQ(cleanZipEntryName("app\\bin\\..\\A"), "app/A");
}

// ---- copying and removing -----------------------------------------------------------

TEST(CopyFile, Errors) {
    TempDir tmp;
    writeFile(tmp / "src", "content");
    ov::Status missing = copyFile(tmp / "nope", tmp / "dst");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), "打开源文件失败: " + ovtest::systemText("文件不存在", "open", tmp / "nope", "No such file or directory"));
    ov::Status noDir = copyFile(tmp / "src", tmp / "no/such/dir");
    ASSERT_TRUE(noDir);
    EXPECT_TRUE(matches(noDir->message(), "创建目标文件失败: 文件不存在: …")) << noDir->message();
    ov::Status fromDir = copyFile(tmp.path(), tmp / "dst");
    ASSERT_TRUE(fromDir);
    EXPECT_TRUE(matches(fromDir->message(), "复制文件内容失败: 是文件夹，不是文件: …")) << fromDir->message();
}

TEST(CopyDir, CopiesTheTreeAndKeepsProgramsRunnable) {
    TempDir tmp;
    writeFile(tmp / "src/bin/tool", "elf", fs::perms(0755));
    writeFile(tmp / "src/share/readme", "text", fs::perms(0600));
    fs::create_directories(tmp / "src/empty");
    ::umask(022);
    ASSERT_FALSE(copyDir(tmp / "src", tmp / "dst"));
    EXPECT_EQ(treeOf(tmp / "dst"), treeOf(tmp / "src"));
    EXPECT_EQ(modeOf(tmp / "dst/bin/tool"), 0755u);
    EXPECT_EQ(modeOf(tmp / "dst/share/readme"), 0644u) << "copyFile's own mode, not the source's";
    ov::Status missing = copyDir(tmp / "absent", tmp / "dst2");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), ovtest::systemText("文件不存在", "lstat", tmp / "absent", "No such file or directory"));
}

TEST(RemoveAll, MissingIsFineButAFileParentIsNot) {
    TempDir tmp;
    EXPECT_FALSE(removeAll(tmp / "absent"));
    writeFile(tmp / "plain", "x");
    ov::Status blocked = removeAll(tmp / "plain/child");
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->message(), ovtest::systemText("路径中有一段不是文件夹", "lstat", tmp / "plain/child", "Not a directory"));
}
