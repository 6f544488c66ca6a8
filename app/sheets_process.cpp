// The caller's side of the sheets worker: start it, feed it, watch it.
#include "app/sheets_process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "clientlib/auth/fs_path.h"

extern char** environ;

namespace app {

namespace {

using Json = nlohmann::ordered_json;

const char* stepOf(SheetsJobKind kind) { return kind == SheetsJobKind::Save ? "生成PDF失败" : "打印失败"; }

// What goes down the pipe: a length line, the header (the plan without the
// files' bytes, and their sizes), then each file's bytes.
std::string headerOf(const sheets::SheetPlan& plan, const SheetsJob& job) {
    Json header;
    if (job.kind == SheetsJobKind::Render) {
        header = Json{{"names", job.pageNames}};
    } else {
        Json sizes = Json::array();
        for (const auto& source : plan.sources) sizes.push_back(source.bytes.size());
        header = Json{{"plan", sheets::planToJson(plan, "piped")}, {"sizes", sizes}};
    }
    const std::string json = header.dump(-1, ' ', false, Json::error_handler_t::replace);
    return std::to_string(json.size()) + "\n" + json;
}

#if OV_TEST_BUILD
// Test builds: the end-to-end tests shorten the wait for progress.
int testStepSeconds(int fallback) {
    const char* text = std::getenv("OV_TEST_SHEETS_STEP_SECONDS");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}
#endif

}  // namespace

std::vector<std::string> sheetNames(const sheets::SheetPlan& plan) {
    std::vector<std::string> names;
    for (const auto& sheet : plan.sheets) {
        std::vector<std::string> seen;
        for (const auto& slot : sheet.slots) {
            if (slot.source < 0 || slot.source >= static_cast<int>(plan.sources.size())) continue;
            const auto& name = plan.sources[slot.source].name;
            std::string label = name.empty() ? "文件" + std::to_string(slot.source + 1) : name;
            if (std::find(seen.begin(), seen.end(), label) == seen.end()) seen.push_back(std::move(label));
        }
        std::string joined;
        for (const auto& label : seen) joined += (joined.empty() ? "" : "、") + label;
        names.push_back(joined);
    }
    return names;
}

long long sheetsMemoryLimit(long long inputBytes) {
    // qpdf keeps every source open until the document is written, and
    // poppler holds a page's decoded images while it draws them.
    constexpr long long kBase = 1536LL << 20;
    return kBase + 4 * inputBytes;
}

ov::Result<sheets::WriteOutcome> runSheetsJob(const sheets::SheetPlan& plan, const SheetsJob& job,
                                              const std::function<void(const std::string&)>& log) {
    const std::string step = stepOf(job.kind);
    long long inputBytes = 0;
    for (const auto& source : plan.sources) inputBytes += static_cast<long long>(source.bytes.size());
    if (job.kind == SheetsJobKind::Render) {
        std::error_code ec;
        inputBytes = static_cast<long long>(std::filesystem::file_size(auth::pathOf(job.input), ec));
    }
    const long long memory = job.memoryBytes > 0 ? job.memoryBytes : sheetsMemoryLimit(inputBytes);
    int stepSeconds = job.stepSeconds;
#if OV_TEST_BUILD
    stepSeconds = testStepSeconds(stepSeconds);
#endif

    const std::string kindArg = job.kind == SheetsJobKind::Save ? "save" : job.kind == SheetsJobKind::Print ? "print" : "render";
    WorkerRun run;
    run.argv = {job.program, "--sheets-worker", kindArg, job.output, std::to_string(memory)};
    if (job.kind == SheetsJobKind::Render) run.argv.push_back(job.input);
    const std::string header = headerOf(plan, job);
    run.feed.push_back(header);
    // A render's plan has no sources: only its header goes down.
    if (job.kind != SheetsJobKind::Render)
        for (const auto& source : plan.sources) run.feed.push_back(source.bytes);
    run.memoryBytes = memory;
    run.stepSeconds = stepSeconds;
    std::string currentFile;
    std::optional<Json> result;
    bool memoryLine = false;
    run.onLine = [&](const std::string& line) {
        Json j = Json::parse(line, nullptr, false);
        if (!j.is_object()) return false;
        if (j.contains("at") && j["at"].is_string()) currentFile = j["at"].get<std::string>();
        if (j.contains("log") && j["log"].is_string() && log) log(j["log"].get<std::string>());
        if (j.contains("result")) result = j["result"];
        if (j.contains("memory")) memoryLine = true;
        return true;
    };
    auto ran = runWorker(run);
    if (!ran) return ov::Error::wrap(step, ran.error());
    const WorkerEnd& end = *ran;
    const bool finished = result && end.exited && end.exitCode == 0;
    // What a worker that did not finish wrote goes. (A saved file under the
    // same name from before stays: the worker renames onto it only when done.)
    if (!finished || result->contains("error") || (result->contains("missing") && !(*result)["missing"].empty())) {
        auth::removeLeftover(job.output + ".part");
        if (job.kind != SheetsJobKind::Save) auth::removeLeftover(job.output);
    }

    const std::string where = currentFile.empty() ? "" : currentFile + ": ";
    if (end.timedOut)
        return ov::Error(step + ": " + where + "处理超时（" + std::to_string(stepSeconds) + " 秒没有进展）");
    if (finished) {
        const Json& r = *result;
        if (r.contains("error") && r["error"].is_string()) {
            const std::string text = r["error"].get<std::string>();
            return job.kind == SheetsJobKind::Save ? ov::Error(text) : ov::Error::wrap(step, text);
        }
        sheets::WriteOutcome outcome;
        if (r.contains("missing") && r["missing"].is_array()) {
            for (const auto& m : r["missing"])
                if (m.is_array() && m.size() == 2 && m[0].is_number_integer() && m[1].is_number_integer())
                    outcome.missing.push_back({m[0].get<int>(), m[1].get<int>()});
        }
        return outcome;
    }
    const std::string& errText = end.errTail;
    const bool outOfMemory = memoryLine || end.memoryLimit ||
                             (end.exited && end.exitCode == kSheetsWorkerOutOfMemory) ||
                             errText.find("Out of memory") != std::string::npos ||
                             errText.find("failed to allocate") != std::string::npos ||
                             errText.find("bad_alloc") != std::string::npos;
    if (outOfMemory)
        return ov::Error(step + ": " + where + "内存不足（超过 " + std::to_string(memory >> 20) + " MB）");
    if (!end.crash.empty()) return ov::Error(step + ": " + where + "处理时程序异常结束（" + end.crash + "）");
    return ov::Error(step + ": " + where + "处理程序意外退出（退出码 " + std::to_string(end.exitCode) + "）");
}

}  // namespace app
