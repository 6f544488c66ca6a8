// A page whose process keeps dying is loaded again at most three times a
// minute, then again once the minute has passed.
#include <gtest/gtest.h>

#include "shell/reload_budget.h"

namespace {

using namespace std::chrono_literals;

TEST(ReloadBudget, ThreeReloadsAMinute) {
    shell::ReloadBudget budget;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(budget.take(start));
    EXPECT_TRUE(budget.take(start + 10s));
    EXPECT_TRUE(budget.take(start + 20s));
    EXPECT_FALSE(budget.take(start + 30s));
    EXPECT_FALSE(budget.take(start + 59s));
    EXPECT_TRUE(budget.take(start + 61s));
}

}  // namespace
