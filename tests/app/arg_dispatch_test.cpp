#include "app/arg_dispatch.h"

#include <gtest/gtest.h>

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

}  // namespace
