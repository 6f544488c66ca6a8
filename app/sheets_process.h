#pragma once
// The merged PDF and the print-ready document are made in a process of their
// own: the same executable started in worker mode, fed the plan and the
// files' bytes through a pipe, with a memory limit it sets on itself and a
// deadline the caller keeps. Every invoice is a stranger's file, and qpdf,
// libpng, libjpeg and poppler all read it there: a crash, a hang or a file
// that eats memory ends that one output with an error naming the file, and
// the window, the page and its list stay.

#include <functional>
#include <string>
#include <vector>

#include "app/worker_process.h"
#include "clientlib/auth/error.h"
#include "sheets/merged_document.h"
#include "sheets/sheet_plan.h"

namespace app {

enum class SheetsJobKind {
    Save,    // the merged PDF, written to `output`
    Print,   // the document handed to the printer (sheets/print_rendition.h), written to `output`
    Render,  // the hand-over document at `input` drawn again for a printer that does not take PDF
};

struct SheetsJob {
    SheetsJobKind kind = SheetsJobKind::Save;
    std::string output;
    // Render: the hand-over document, and the files each of its pages shows
    // (for naming the one whose page fails); the plan is not used then.
    std::string input;
    std::vector<std::string> pageNames;
    // The executable to start in worker mode: this one, or (in tests) the app's.
    std::string program = app::selfProgram();
    // The longest the worker may go without a sign of progress (a file
    // started, a sheet or a page done) before it is stopped.
    int stepSeconds = 30;
    // What the worker may allocate; 0: as much as the plan's size calls for.
    long long memoryBytes = 0;
};

// What the worker may allocate for a plan whose files are `inputBytes` long:
// room for the libraries and the decoded pages, and a few copies of the input.
long long sheetsMemoryLimit(long long inputBytes);

// The files each sheet of the plan shows ("a.pdf、b.pdf"), a line a sheet.
std::vector<std::string> sheetNames(const sheets::SheetPlan& plan);

// Runs the job. The outcome names the pages and images the page must send
// as images (nothing written then). Errors: the worker's own ("生成PDF失败: …",
// "保存文件失败: …"), or, when the worker crashed, hung or ran out of memory,
// "<step>: <file>: …" with <step> "生成PDF失败" (saving) or "打印失败"
// (printing) and the file it was working on, when known. `log` receives the
// worker's error lines.
ov::Result<sheets::WriteOutcome> runSheetsJob(const sheets::SheetPlan& plan, const SheetsJob& job,
                                              const std::function<void(const std::string&)>& log);

// Worker mode: "<program> --sheets-worker save|print|render <output> <memory
// bytes> [<input>]", the plan (render: the page names) on standard input, progress and the outcome as JSON lines on
// standard output. Returns the process's exit status.
bool isSheetsWorker(const std::vector<std::string>& args);
// The worker's exit status when an allocation failed.
constexpr int kSheetsWorkerOutOfMemory = 86;
int runSheetsWorker(const std::vector<std::string>& args);

}  // namespace app
