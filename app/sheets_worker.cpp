// The sheets worker: this executable started with "--sheets-worker" by
// runSheetsJob (sheets_process.cpp). It limits its own memory before it reads
// a byte, then builds the merged document (and, to print, the print-ready
// one), telling on standard output which file it is on and how it ended.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sheets_process.h"
#include "app/worker_process.h"
#include "build_config.h"
#include "clientlib/auth/local_files.h"
#include "sheets/print_rendition.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// One JSON object per line on standard output, written whole at once.
void say(const Json& j) {
    const std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (!writeWorkerOutput(line.data(), line.size())) std::_Exit(1);
}

// operator new failed under the limit: say so without allocating, and end.
[[noreturn]] void outOfMemory() {
    static const char kText[] = "{\"memory\":true}\n";
    writeWorkerOutput(kText, sizeof kText - 1);
    std::_Exit(kSheetsWorkerOutOfMemory);
}

bool readExactly(std::FILE* in, std::string& out, std::size_t size) {
    out.resize(size);
    return size == 0 || std::fread(out.data(), 1, size, in) == size;
}

Json missingJson(const std::vector<sheets::MissingPage>& missing) {
    Json list = Json::array();
    for (const auto& m : missing) list.push_back({m.source, m.page});
    return list;
}

// Test builds: a fault on reaching a named file, so the tests can show what a
// crash, a hang or a memory hog does ("crash|hang|memory:read|draw:<name>").
struct Fault {
    std::string what, phase, name;
};

Fault testFault() {
    Fault fault;
#if OV_TEST_BUILD
    const char* text = std::getenv("OV_TEST_SHEETS_FAULT");
    if (!text) return fault;
    const std::string asked(text);
    const auto first = asked.find(':'), second = asked.find(':', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return fault;
    fault = {asked.substr(0, first), asked.substr(first + 1, second - first - 1), asked.substr(second + 1)};
#endif
    return fault;
}

void maybeFault(const Fault& fault, const char* phase, const std::string& names) {
    if (fault.what.empty() || fault.phase != phase || fault.name.empty() || names.find(fault.name) == std::string::npos)
        return;
    if (fault.what == "crash") crashWorker();
    if (fault.what == "hang") hangWorker();
    if (fault.what == "memory") {
        // The limit counts what is allocated, touched or not.
        std::vector<std::unique_ptr<char[]>> held;
        for (;;) held.emplace_back(new char[64 << 20]);
    }
}

int fail(const std::string& message) {
    say({{"result", {{"error", message}}}});
    return 0;
}

// The hand-over document drawn again as the window's print job will draw it
// (for a printer that does not take PDF), then drawn once more from what was
// written: the proof that the window's process can.
int renderHandOver(const Json& header, const std::string& input, const std::string& output, std::uint64_t maxBytes,
                   const Fault& fault) {
    std::vector<std::string> names;
    if (header.is_object() && header.contains("names") && header["names"].is_array())
        for (const auto& name : header["names"]) names.push_back(name.is_string() ? name.get<std::string>() : "");
    // Never more than the worker may hold: the document is read whole.
    auto read = input.empty() ? ov::Result<std::string>(ov::Error("")) : auth::readRegularFile(input, maxBytes);
    std::string bytes = read ? std::move(*read) : std::string();
    if (bytes.empty()) return fail("生成PDF失败: 无法读取待打印的文档");
    auto starting = [&](int page) {
        const std::string name = page >= 0 && page < static_cast<int>(names.size()) ? names[page] : "";
        say({{"at", name}});
        maybeFault(fault, "draw", name);
    };
    if (auto err = sheets::writePrintRendition(bytes, output, starting)) return fail(err->message());
    std::string().swap(bytes);
    if (auto err = sheets::checkPrintable(output, starting)) return fail(err->message());
    say({{"result", {{"missing", Json::array()}}}});
    return 0;
}

}  // namespace

bool isSheetsWorker(const std::vector<std::string>& args) { return args.size() >= 2 && args[1] == "--sheets-worker"; }

int runSheetsWorker(const std::vector<std::string>& args) {
    if (args.size() < 5) return 2;
    const bool print = args[2] == "print";
    const bool render = args[2] == "render";
    const std::string& output = args[3];
    const long long memory = std::atoll(args[4].c_str());

    // The limits first, before any input is read.
    prepareWorkerProcess(memory);
    std::set_new_handler(outOfMemory);

    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n' && line.size() < 20;) line.push_back(static_cast<char>(c));
    const unsigned long long headerSize = std::strtoull(line.c_str(), nullptr, 10);
    std::string headerText;
    if (headerSize == 0 || headerSize > (256ULL << 20) || !readExactly(stdin, headerText, headerSize))
        return fail("生成PDF失败: 排版数据不完整");
    const Json header = Json::parse(headerText, nullptr, false);
    const Fault fault = testFault();
    if (render) {
        const std::uint64_t maxBytes = memory > 0 ? static_cast<std::uint64_t>(memory) : std::uint64_t{1} << 32;
        return renderHandOver(header, args.size() > 5 ? args[5] : "", output, maxBytes, fault);
    }
    if (!header.is_object() || !header.contains("plan") || !header.contains("sizes") || !header["sizes"].is_array())
        return fail("生成PDF失败: 排版数据不完整");
    auto plan = sheets::planFromJson(header["plan"]);
    if (!plan) return fail("生成PDF失败: " + plan.error().message());
    const Json& sizes = header["sizes"];
    if (sizes.size() != plan->sources.size()) return fail("生成PDF失败: 排版数据不完整");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (!sizes[i].is_number_unsigned() || !readExactly(stdin, plan->sources[i].bytes, sizes[i].get<std::size_t>()))
            return fail("生成PDF失败: 排版数据不完整");
        plan->sources[i].ref.clear();
    }

    sheets::Progress progress{[&fault](const std::string& name) {
                                  say({{"at", name}});
                                  maybeFault(fault, "read", name);
                              },
                              [] { say({{"step", 1}}); }};
    const sheets::ErrorLog log = [](const std::string& text) { say({{"log", text}}); };

    if (!print) {
        auto outcome = sheets::writeMergedDocument(*plan, output, log, progress);
        if (!outcome) return fail(outcome.error().message());
        say({{"result", {{"missing", missingJson(outcome->missing)}}}});
        return 0;
    }

    auto merged = sheets::mergedDocumentBytes(*plan, log, progress);
    if (!merged) return fail(merged.error().message());
    if (!merged->missing.empty()) {
        say({{"result", {{"missing", missingJson(merged->missing)}}}});
        return 0;
    }
    plan->sources.clear();
    plan->sources.shrink_to_fit();
    if (auto err = sheets::writeHandOverDocument(merged->bytes, output)) return fail(err->message());
    say({{"result", {{"missing", Json::array()}}}});
    return 0;
}

}  // namespace app
