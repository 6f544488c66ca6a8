// The sheets worker as a real process (the app's executable in worker mode):
// what it writes, and what a crash, a hang or a memory hog on one file gives
// the caller. Test builds make the worker fail on reaching a named file
// (OV_TEST_SHEETS_FAULT), standing in for a file that breaks a library.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/sheets_job_support.h"
#include "app/sheets_process.h"
#include "clientlib/loopback_support.h"
#include "sheets/poppler_tools.h"

namespace {

namespace fs = std::filesystem;

using ovtest::twoFilePlan;

class SheetsProcessTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("OV_TEST_SHEETS_FAULT"); }
    app::SheetsJob job(app::SheetsJobKind kind) {
        app::SheetsJob j;
        j.kind = kind;
        j.output = (tmp_.path() / "out.pdf").string();
        j.program = std::string(OV_BINARY_DIR) + "/invoice-print";
        return j;
    }
    ovtest::TempDir tmp_;
    std::vector<std::string> log_;
    std::function<void(const std::string&)> log = [this](const std::string& line) { log_.push_back(line); };
};

// The print-ready document is the merged one, sheet for sheet at its scale.
TEST_F(SheetsProcessTest, WritesTheMergedAndThePrintReadyDocuments) {
    auto plan = twoFilePlan();
    auto saved = app::runSheetsJob(plan, job(app::SheetsJobKind::Save), log);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_TRUE(saved->missing.empty());
    auto merged = ovtest::renderPages((tmp_.path() / "out.pdf").string(), 72);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_LT(merged[0].at(300, 200)[0], 50) << "the first invoice fills the top slot";

    auto printed = app::runSheetsJob(plan, job(app::SheetsJobKind::Print), log);
    ASSERT_TRUE(printed.ok()) << printed.error().message();
    auto ready = ovtest::renderPages((tmp_.path() / "out.pdf").string(), 72);
    ASSERT_EQ(ready.size(), 1u);
    ASSERT_EQ(ready[0].width, merged[0].width);
    ASSERT_EQ(ready[0].height, merged[0].height);
    for (int y = 0; y < ready[0].height; y += 20)
        for (int x = 0; x < ready[0].width; x += 20)
            ASSERT_NEAR(ready[0].at(x, y)[0], merged[0].at(x, y)[0], 8) << x << "," << y;
    EXPECT_TRUE(log_.empty());
}

TEST_F(SheetsProcessTest, PagesThatCannotBeReadAreAnsweredNotWritten) {
    auto plan = twoFilePlan();
    plan.sources[1].bytes = "%PDF-1.7 damaged";
    for (auto kind : {app::SheetsJobKind::Save, app::SheetsJobKind::Print}) {
        auto outcome = app::runSheetsJob(plan, job(kind), log);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        ASSERT_EQ(outcome->missing.size(), 1u);
        EXPECT_EQ(outcome->missing[0].source, 1);
        EXPECT_FALSE(fs::exists(tmp_.path() / "out.pdf"));
    }
}

using ovtest::FaultCase;

class WorkerFaultTest : public SheetsProcessTest, public ::testing::WithParamInterface<FaultCase> {};

// Each ends that output with an error that names the file, in a few seconds,
// and the caller (this process) goes on.
TEST_P(WorkerFaultTest, EndsTheOutputWithAnErrorNamingTheFile) {
    const FaultCase& c = GetParam();
#ifdef OV_SANITIZED
    if (c.memoryBytes > 0) GTEST_SKIP() << "a sanitizer build's worker runs without its data limit";
#endif
    auto j = job(c.kind);
    if (c.kind == app::SheetsJobKind::Render) {
        // The document drawn again is the one the printer would have been handed.
        ::unsetenv("OV_TEST_SHEETS_FAULT");
        auto handOver = job(app::SheetsJobKind::Print);
        handOver.output = (tmp_.path() / "hand-over.pdf").string();
        ASSERT_TRUE(app::runSheetsJob(twoFilePlan(), handOver, log).ok());
        j.input = handOver.output;
        j.pageNames = app::sheetNames(twoFilePlan());
    }
    ::setenv("OV_TEST_SHEETS_FAULT", c.fault, 1);
    j.stepSeconds = c.stepSeconds;
    j.memoryBytes = c.memoryBytes;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = app::runSheetsJob(twoFilePlan(), j, log);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), c.expected);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(tmp_.path() / "out.pdf"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WorkerFaultTest,
    ::testing::Values(
        FaultCase{"crashReading", "crash:read:bad.pdf", app::SheetsJobKind::Save, 2, 0,
                  "生成PDF失败: bad.pdf: 处理时程序异常结束（SIGSEGV）"},
        FaultCase{"crashDrawing", "crash:draw:bad.pdf", app::SheetsJobKind::Render, 2, 0,
                  "打印失败: good.pdf、bad.pdf: 处理时程序异常结束（SIGSEGV）"},
        FaultCase{"hangReading", "hang:read:bad.pdf", app::SheetsJobKind::Print, 2, 0,
                  "打印失败: bad.pdf: 处理超时（2 秒没有进展）"},
        FaultCase{"memoryReading", "memory:read:bad.pdf", app::SheetsJobKind::Save, 10, 512LL << 20,
                  "生成PDF失败: bad.pdf: 内存不足（超过 512 MB）"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SheetsProcessTest, AWorkerThatCannotStartIsAnError) {
    auto j = job(app::SheetsJobKind::Save);
    j.program = (tmp_.path() / "missing-program").string();
    auto outcome = app::runSheetsJob(twoFilePlan(), j, log);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message().rfind("生成PDF失败: ", 0), 0u) << outcome.error().message();
}

}  // namespace
