// The sheets worker on Windows as a real process (the stand-in program in
// worker mode, in a Job object): the merged document it writes under a
// Chinese name, read back with qpdf, and what a crash, a hang or a memory hog
// on one file gives the caller. Test builds make the worker fail on reaching
// a named file (OV_TEST_SHEETS_FAULT).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "app/sheets_job_support.h"
#include "sheets/jpeg_writer.h"
#include "app/sheets_process.h"
#include "app/update_install.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;

// Two files on one portrait sheet (good.pdf on top, bad.pdf below), and a
// sheet with a photo (turned by its EXIF orientation, its paper straightened)
// and marks.
sheets::SheetPlan plan() {
    sheets::SheetPlan plan = ovtest::twoFilePlan();
    plan.sources.push_back({sheets::PlanSource::Kind::Jpeg, "照片.jpg",
                            ovtest::jpegOf(120, 80, [](int x, int) -> unsigned char { return x < 60 ? 0 : 220; }, 6)});
    plan.sources.back().paper = imaging::Corners{{{10, 10}, {70, 12}, {68, 110}, {12, 108}}};
    sheets::Sheet summary;
    summary.slots.push_back({{11.5, 436.7, 572.2, 393.7}, 2, 1, -1});
    sheets::Mark text;
    text.text = "合计 2 张";
    text.x = 40;
    text.y = 60;
    text.bold = true;
    summary.marks.push_back(text);
    sheets::Mark rule;
    rule.kind = sheets::Mark::Kind::Line;
    rule.x = 40, rule.y = 70, rule.x2 = 300, rule.y2 = 70;
    summary.marks.push_back(rule);
    plan.sheets.push_back(summary);
    return plan;
}

class SheetsWorkerWinTest : public ::testing::Test {
protected:
    app::SheetsJob job(app::SheetsJobKind kind) {
        app::SheetsJob j;
        j.kind = kind;
        j.output = auth::textOf(tmp_.path() / u8"合并 发票.pdf");
        auto self = runningExecutablePath();
        if (self) j.program = auth::textOf(auth::pathOf(*self).parent_path() / "stand_in_program.exe");
        return j;
    }
    bool written() const { return fs::exists(tmp_.path() / u8"合并 发票.pdf"); }
    ovtest::TempDir tmp_;
    std::vector<std::string> log_;
    std::function<void(const std::string&)> log = [this](const std::string& line) { log_.push_back(line); };
};

TEST_F(SheetsWorkerWinTest, WritesTheMergedAndTheHandOverDocumentsUnderAChineseName) {
    for (auto kind : {app::SheetsJobKind::Save, app::SheetsJobKind::Print}) {
        auto done = app::runSheetsJob(plan(), job(kind), log);
        ASSERT_TRUE(done.ok()) << done.error().message();
        EXPECT_TRUE(done->missing.empty());
        QPDF pdf;
        pdf.processFile(auth::textOf(tmp_.path() / u8"合并 发票.pdf").c_str());
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        ASSERT_EQ(pages.size(), 2u);
        const auto box = pages[0].getMediaBox().getArrayAsRectangle();
        EXPECT_NEAR(box.urx - box.llx, 595.28, 0.5);
        EXPECT_NEAR(box.ury - box.lly, 841.89, 0.5);
        EXPECT_FALSE(fs::exists(tmp_.path() / u8"合并 发票.pdf.part"));
        // The photo goes in as the JPEG it is.
        EXPECT_NE(ovtest::readFileBytes(tmp_.path() / u8"合并 发票.pdf").find("/DCTDecode"), std::string::npos);
    }
    EXPECT_TRUE(log_.empty());
}

// The program itself (a GUI-subsystem executable, no console) as the worker.
TEST_F(SheetsWorkerWinTest, TheProgramItselfIsTheWorker) {
    auto j = job(app::SheetsJobKind::Save);
    j.program = std::string(OV_BINARY_DIR) + "/invoice-print.exe";
    auto done = app::runSheetsJob(plan(), j, log);
    ASSERT_TRUE(done.ok()) << done.error().message();
    QPDF pdf;
    pdf.processFile(j.output.c_str());
    EXPECT_EQ(QPDFPageDocumentHelper(pdf).getAllPages().size(), 2u);
}

TEST_F(SheetsWorkerWinTest, PagesThatCannotBeReadAreAnsweredNotWritten) {
    auto damaged = plan();
    damaged.sources[1].bytes = "%PDF-1.7 damaged";
    auto outcome = app::runSheetsJob(damaged, job(app::SheetsJobKind::Save), log);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    ASSERT_EQ(outcome->missing.size(), 1u);
    EXPECT_EQ(outcome->missing[0].source, 1);
    EXPECT_FALSE(written());
}

// A runaway ends that output with an error that names the file, and the
// caller (this process) goes on: the Job object holds the memory limit, the
// deadline ends a hang, a crash is told by its exception.
using ovtest::FaultCase;

class WorkerFaultWinTest : public SheetsWorkerWinTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WorkerFaultWinTest, EndsTheOutputWithAnErrorNamingTheFile) {
    const FaultCase& c = GetParam();
    ovtest::ScopedEnv fault("OV_TEST_SHEETS_FAULT", c.fault);
    auto j = job(c.kind);
    j.stepSeconds = c.stepSeconds;
    j.memoryBytes = c.memoryBytes;
    auto outcome = app::runSheetsJob(plan(), j, log);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), c.expected);
    EXPECT_FALSE(written());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WorkerFaultWinTest,
    ::testing::Values(
        FaultCase{"crashReading", "crash:read:bad.pdf", app::SheetsJobKind::Save, 60, 0,
                  "生成PDF失败: bad.pdf: 处理时程序异常结束（访问违规 0xC0000005）"},
        // Long enough for Wine on a loaded machine to start the worker.
        FaultCase{"hangReading", "hang:read:bad.pdf", app::SheetsJobKind::Print, 10, 0,
                  "打印失败: bad.pdf: 处理超时（10 秒没有进展）"},
        FaultCase{"memoryReading", "memory:read:bad.pdf", app::SheetsJobKind::Save, 60, 512LL << 20,
                  "生成PDF失败: bad.pdf: 内存不足（超过 512 MB）"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SheetsWorkerWinTest, AWorkerThatCannotStartIsAnError) {
    auto j = job(app::SheetsJobKind::Save);
    j.program = auth::textOf(tmp_.path() / "missing-program.exe");
    auto outcome = app::runSheetsJob(plan(), j, log);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message().rfind("生成PDF失败: 无法启动处理程序", 0), 0u) << outcome.error().message();
}

// Windows prints the hand-over PDF itself: a rendition is refused, not faked.
TEST_F(SheetsWorkerWinTest, ARenditionIsRefusedWithItsReason) {
    auto handOver = job(app::SheetsJobKind::Print);
    ASSERT_TRUE(app::runSheetsJob(plan(), handOver, log).ok());
    auto render = job(app::SheetsJobKind::Render);
    render.input = handOver.output;
    render.output = auth::textOf(tmp_.path() / "drawn.pdf");
    auto outcome = app::runSheetsJob({}, render, log);
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().message().find("Windows 版不另行绘制打印文档"), std::string::npos) << outcome.error().message();
}

}  // namespace
