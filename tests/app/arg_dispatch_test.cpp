#include "app/arg_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct DispatchCase {
    std::vector<std::string> argv;
    bool helper;
};

TEST(ArgDispatch, ChoosesHelperModeOnlyForTheExactSwitchWithThreeDirectories) {
    const std::vector<DispatchCase> cases = {
        {{"app"}, false},
        {{"app", "--install-update"}, false},
        {{"app", "--install-update", "src", "tgt"}, false},  // four entries: normal mode
        {{"app", "--install-update", "src", "tgt", "work"}, true},
        {{"app", "--install-update", "src", "tgt", "work", "extra", "more"}, true},
        {{"app", "--INSTALL-UPDATE", "src", "tgt", "work"}, false},
        {{"app", "--install-update=1", "src", "tgt", "work"}, false},
        {{"app", "src", "--install-update", "tgt", "work"}, false},
        {{"app", "-install-update", "src", "tgt", "work"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        EXPECT_EQ(helperModeArgs(c.argv).has_value(), c.helper);
    }
}

TEST(ArgDispatch, PassesSourceTargetWorkInOrderAndIgnoresTheRest) {
    auto args = helperModeArgs({"app", "--install-update", "/new", "/old", "/tmp/work", "ignored"});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->source, "/new");
    EXPECT_EQ(args->target, "/old");
    EXPECT_EQ(args->work, "/tmp/work");
}

TEST(ArgDispatch, VersionQueryIsTheSwitchAlone) {
    EXPECT_TRUE(isVersionQuery({"app", "--version"}));
    EXPECT_FALSE(isVersionQuery({"app"}));
    EXPECT_FALSE(isVersionQuery({"app", "--version", "a.pdf"}));
    EXPECT_FALSE(isVersionQuery({"app", "--VERSION"}));
    EXPECT_FALSE(isVersionQuery({"app", "a.pdf", "--version"}));
}

TEST(ArgDispatch, HelpIsAskedBeforeADoubleDash) {
    EXPECT_TRUE(isHelpQuery({"app", "--help"}));
    EXPECT_TRUE(isHelpQuery({"app", "a.pdf", "-h"}));
    EXPECT_FALSE(isHelpQuery({"app"}));
    EXPECT_FALSE(isHelpQuery({"app", "--", "--help"}));
    EXPECT_FALSE(isHelpQuery({"app", "--helpful"}));
    EXPECT_NE(helpText("1.2.3").find("Omvex发票打印助手 1.2.3"), std::string::npos);
}

TEST(ArgDispatch, CommandLineFilesAreAbsoluteAndSkipOptionsUntilDoubleDash) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {{"app"}, {}},
        {{"app", "/abs/a.pdf", "b.ofd", "folder/"}, {"/abs/a.pdf", cwd + "/b.ofd", cwd + "/folder/"}},
        {{"app", "--sync", "-x", "a.pdf", ""}, {cwd + "/a.pdf"}},
        {{"app", "./x/../a.pdf"}, {cwd + "/a.pdf"}},
        {{"app", "--", "-dash.pdf", "--"}, {cwd + "/-dash.pdf", cwd + "/--"}},
        // Four entries with the helper switch are normal mode: the switch is an option.
        {{"app", "--install-update", "/src", "/tgt"}, {"/src", "/tgt"}},
        {{"app", "/发票/一月.pdf"}, {"/发票/一月.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        EXPECT_EQ(commandLineFiles(c.argv), c.files);
    }
}

}  // namespace
