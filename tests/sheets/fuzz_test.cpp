// A short seeded fuzz run over the host's readers of outside bytes: the sheet
// plan decoder, the PNG and JPEG readers, the merged document over PDF
// invoices and the signature check of PDF and OFD invoices. Each input, mutated from a generated or a real fixture, must end
// in a result or a clear error within a time and a memory bound; the inputs
// run in a process of their own, so a crash names its input too.
//
// A find is written next to the test's output and the test fails; copy it
// into tests/sheets/fuzz-finds/<target>/ and it is replayed on every run from
// then on. scripts/fuzz.sh runs the same targets for longer: FUZZ_SECONDS
// mutates each target's seeds for that many seconds instead of a fixed count,
// from the seed FUZZ_SEED.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "clientlib/auth/base64.h"
#include "sheets/image_source.h"
#include "sheets/jpeg_writer.h"
#include "sheets/merged_document.h"
#include "sheets/png_stream.h"
#include "sheets/poppler_tools.h"
#include "sheets/sheet_plan.h"
#include "signatures/signed_fixtures.h"
#include "signatures/verify.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSeed = 20260612;

// The longer run's settings (scripts/fuzz.sh), else the suite's.
unsigned fuzzSeed() {
    const char* text = std::getenv("FUZZ_SEED");
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : kSeed;
}

double fuzzSeconds() {
    const char* text = std::getenv("FUZZ_SECONDS");
    return text && *text ? std::strtod(text, nullptr) : 0;
}
// Per input: generous beside the milliseconds each takes, far below a hang.
constexpr auto kInputTime = std::chrono::seconds(2);
constexpr long kInputMemory = 400L << 20;  // peak resident size of the run
constexpr std::size_t kMaxInput = 8u << 20;

// ---- generated fixtures ------------------------------------------------------

std::string pngOf(int colorType, int depth, bool interlaced, bool transparent, int w, int h) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
    }, nullptr);
    png_set_IHDR(png, info, w, h, depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)};
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << depth);
    png_byte alpha[2] = {255, 0};
    png_color_16 key{1, 0, 0, 0, 0};
    if (transparent && (colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY ||
                        colorType == PNG_COLOR_TYPE_RGB))
        png_set_tRNS(png, info, alpha, 2, &key);
    png_write_info(png, info);
    if (depth == 16) png_set_swap(png);
    const int channels = png_get_channels(png, info);
    const std::size_t rowBytes = (static_cast<std::size_t>(w) * channels * depth + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y) {
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<unsigned char>((i * 37 + y * 11) & 0xFF);
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string pdfOf(const std::string& content, double w, double h) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] >>"));
    page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", pdf.newStream(content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string planText(const std::string& pdf, bool quad) {
    Json slot = {{"x", 11.5}, {"y", 11.5}, {"width", 572.2}, {"height", 393.7}, {"source", 0}, {"page", 1}};
    Json plan = {{"sources", {{{"type", "pdf"}, {"name", "a.pdf"}, {"data", auth::encodeBase64(pdf)}},
                              {{"type", "png"}, {"name", "b.png"}, {"ref", "f12"}}}},
                 {"sheets", Json::array()},
                 {"zoom", 0.8}};
    Json sheet = {{"width", 595.28}, {"height", 841.89}, {"orientation", quad ? "landscape" : "portrait"},
                  {"quarterTurn", quad}, {"slots", {slot}}, {"lines", {{11.5, 421, 583.7, 421}}}, {"lineWidth", 1}};
    slot["source"] = 1;
    slot["fallback"] = 0;
    sheet["slots"].push_back(slot);
    plan["sheets"].push_back(sheet);
    return plan.dump();
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::is_directory(dir)) return out;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
}

fs::path realInvoices() { return fs::path(OV_SOURCE_DIR) / ".." / "shared" / "fixtures" / "real-invoices"; }

// ---- mutations -----------------------------------------------------------------

// Each chunk's checksum made right again, so a mutation gets past the
// checksum and into the decoder half of the time.
void fixPngChecksums(std::string& png) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > png.size() - at - 12) return;
        const auto crc = crc32(0, p + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
        at += 12 + length;
    }
}

const char* const kNumbers[] = {"0",     "-1",  "4294967296", "-4294967296", "18446744073709551616", "1e308", "-1e308",
                                "1e-320", "0.5", "2147483647", "65",          "9007199254740993",     "NaN",   "[]"};

std::string mutate(std::string s, std::mt19937& rng, bool json, bool png) {
    auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
    const int ops = 1 + static_cast<int>(pick(4));
    for (int k = 0; k < ops; ++k) {
        switch (pick(json ? 8 : 7)) {
            case 0:
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1: {
                static const unsigned char kBytes[] = {0, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(kBytes[pick(sizeof kBytes)]);
                break;
            }
            case 2: {
                std::string extra(1 + pick(16), '\0');
                for (auto& c : extra) c = static_cast<char>(pick(256));
                s.insert(pick(s.size() + 1), extra);
                break;
            }
            case 3:
                if (!s.empty()) {
                    const auto at = pick(s.size());
                    s.erase(at, 1 + pick(std::min<std::size_t>(64, s.size() - at)));
                }
                break;
            case 4:
                if (!s.empty()) {
                    const auto at = pick(s.size());
                    const std::string chunk = s.substr(at, 1 + pick(256));
                    if (s.size() + chunk.size() < kMaxInput) s.insert(pick(s.size() + 1), chunk);
                }
                break;
            case 5:
                s.resize(pick(s.size() + 1));
                break;
            case 6:
                // A 32-bit field (a length, a size) set to an edge value.
                if (s.size() >= 4) {
                    static const std::uint32_t kEdges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 23000, 65535};
                    const auto v = kEdges[pick(std::size(kEdges))];
                    const auto at = pick(s.size() - 3);
                    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
                }
                break;
            case 7: {
                // A number of the JSON text (not a digit inside a string)
                // replaced by an edge one.
                std::vector<std::size_t> starts;
                bool inString = false;
                for (std::size_t i = 0; i < s.size(); ++i) {
                    if (s[i] == '"' && (i == 0 || s[i - 1] != '\\')) inString = !inString;
                    const bool digit = std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-';
                    if (!inString && digit && (i == 0 || !std::isdigit(static_cast<unsigned char>(s[i - 1]))))
                        starts.push_back(i);
                }
                if (starts.empty()) break;
                const auto at = starts[pick(starts.size())];
                auto end = at;
                while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.' ||
                                          s[end] == '-' || s[end] == 'e' || s[end] == '+'))
                    ++end;
                s.replace(at, end - at, kNumbers[pick(std::size(kNumbers))]);
                break;
            }
        }
    }
    if (png && pick(2) == 0) fixPngChecksums(s);
    if (s.size() > kMaxInput) s.resize(kMaxInput);
    return s;
}

// ---- the run -------------------------------------------------------------------

// What the child shares with the test: the input it is on, and its figures.
struct Shared {
    std::size_t inputs = 0;
    long long longestNs = 0;
    long peakBytes = 0;
    int verdict = 0;  // 0 running or done, 1 too slow, 2 too much memory, 3 a wrong result, 4 an exception
    std::size_t size = 0;
    char input[kMaxInput];
};

struct Target {
    const char* name;
    std::vector<std::string> seeds;
    int mutations;
    // Hostile inputs run once as they are (too slow to mutate by the thousand).
    std::vector<std::string> once;
    bool json = false, png = false;
    // Runs one input; false for a result that breaks what the reader
    // promises (the input is then a find).
    std::function<bool(const std::string&)> run;
};

struct Figures {
    std::size_t inputs = 0;
    double longestMs = 0;
    long peakMb = 0;
};

Figures fuzz(const Target& target, const fs::path& findDir) {
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(shared, MAP_FAILED);
    if (shared == MAP_FAILED) return {};
    new (shared) Shared();
    std::vector<std::string> kept = filesIn(fs::path(OV_SOURCE_DIR) / "tests" / "sheets" / "fuzz-finds" / target.name);

    // What this process has printed but not written would be written again
    // by the child.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // A hard stop well past the bound, for what the bound check misses.
#ifndef OV_SANITIZED
        rlimit data{static_cast<rlim_t>(kInputMemory * 3), static_cast<rlim_t>(kInputMemory * 3)};
        setrlimit(RLIMIT_DATA, &data);
#endif
        std::mt19937 rng(fuzzSeed());
        auto one = [&](const std::string& input) {
            shared->size = input.size();
            std::memcpy(shared->input, input.data(), input.size());
            const auto started = Clock::now();
            // An exception out of a reader is a find like a wrong result
            // (left to run, it would carry on through the rest of the suite
            // in this child).
            bool kept = false, threw = false;
            try {
                kept = target.run(input);
            } catch (...) {
                threw = true;
            }
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            shared->inputs += 1;
            shared->longestNs = std::max<long long>(shared->longestNs, took);
            shared->peakBytes = usage.ru_maxrss * 1024L;
            if (threw) shared->verdict = 4;
            else if (!kept) shared->verdict = 3;
            else if (took > std::chrono::nanoseconds(kInputTime).count()) shared->verdict = 1;
            else if (shared->peakBytes > kInputMemory) shared->verdict = 2;
            if (shared->verdict) _exit(0);
        };
        for (const auto& input : kept) one(input);
        for (const auto& input : target.once) one(input);
        for (const auto& seed : target.seeds) one(seed);
        const double seconds = fuzzSeconds();
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (std::size_t i = 0; seconds > 0 ? Clock::now() < until : i < static_cast<std::size_t>(target.mutations); ++i) {
            const auto& seed = target.seeds[i % target.seeds.size()];
            one(mutate(seed, rng, target.json, target.png));
        }
        shared->size = 0;
        _exit(0);
    }
    // An input that never ends is stopped a little past its bound.
    int status = 0;
    bool hung = false;
    std::size_t seen = 0;
    auto lastMove = Clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (shared->inputs != seen) {
            seen = shared->inputs;
            lastMove = Clock::now();
        } else if (Clock::now() - lastMove > 3 * kInputTime) {
            hung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Figures figures{shared->inputs, shared->longestNs / 1e6, shared->peakBytes >> 20};
    const bool crashed = !hung && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (hung || crashed || shared->verdict != 0) {
        const fs::path find = findDir / (std::string(target.name) + "-find.bin");
        std::ofstream(find, std::ios::binary).write(shared->input, static_cast<std::streamsize>(shared->size));
        static const char* const kWhy[] = {"", "took longer than its bound", "went past its memory bound",
                                           "gave a result its reader does not promise", "threw an exception"};
        ADD_FAILURE() << target.name << ": input " << shared->inputs << " "
                      << (hung ? "hung" : crashed ? "crashed the reader" : kWhy[shared->verdict]) << "; kept as "
                      << find << " (copy it into tests/sheets/fuzz-finds/" << target.name << "/)";
    }
    munmap(shared, sizeof(Shared));
    return figures;
}

// ---- the targets ---------------------------------------------------------------

bool runPlan(const std::string& text) {
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return true;
    auto plan = sheets::planFromJson(json);
    if (!plan) return plan.error().message().rfind("排版数据无效", 0) == 0;
    // What the writer relies on: every index names a source, pages from 1,
    // and each is the number the plan said (not that number wrapped).
    for (std::size_t i = 0; i < plan->sheets.size(); ++i)
        for (std::size_t k = 0; k < plan->sheets[i].slots.size(); ++k) {
            const auto& slot = plan->sheets[i].slots[k];
            if (slot.source < 0 || static_cast<std::size_t>(slot.source) >= plan->sources.size()) return false;
            if (slot.fallback >= static_cast<int>(plan->sources.size()) || slot.page < 1) return false;
            if (!(slot.box.width > 0) || !(slot.box.height > 0)) return false;
            const Json& said = json["sheets"][i]["slots"][k];
            if (said["source"].get<double>() != slot.source) return false;
            if (said.contains("page") && said["page"].get<double>() != slot.page) return false;
        }
    return !plan->sheets.empty();
}

bool runImage(const std::string& bytes) {
    QPDF pdf;
    pdf.emptyPDF();
    auto image = sheets::imageXObject(pdf, {sheets::PlanSource::Kind::Png, "fuzz.png", bytes});
    if (auto plain = sheets::pngStreamOf(bytes, sheets::kMaxImagePixels))
        if (static_cast<long long>(plain->width) * plain->height > sheets::kMaxImagePixels) return false;
    if (!image) return image.error().message().rfind("图片无法读取", 0) == 0;
    return image->width > 0 && image->height > 0 &&
           static_cast<long long>(image->width) * image->height <= sheets::kMaxImagePixels;
}

bool runPdf(const std::string& bytes) {
    sheets::SheetPlan plan;
    plan.sources.push_back({sheets::PlanSource::Kind::Pdf, "fuzz.pdf", bytes});
    sheets::Sheet sheet;
    sheet.slots.push_back({{11.5, 11.5, 572.2, 393.7}, 0, 1, -1});
    plan.sheets.push_back(sheet);
    auto merged = sheets::mergedDocumentBytes(plan, nullptr);
    if (!merged) return merged.error().message().rfind("生成PDF失败", 0) == 0;
    return merged->missing.empty() != merged->bytes.empty();
}

// Every file ends in one of the row's answers, never in silence.
bool runSignature(const std::string& bytes) {
    const auto result = signatures::verifyInvoiceFile(bytes);
    // The answer crosses the bridge as JSON: it must be one.
    if (signatures::toJson(result).dump().empty()) return false;
    for (const char* answer : {"有效", "无效：", "签名后有追加内容", "无签名", "无法验证："})
        if (result.status.rfind(answer, 0) == 0) return true;
    return false;
}

class FuzzTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ov-fuzz-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Finds stay for the developer to keep; the rest goes.
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().string().find("-find.bin") == std::string::npos) fs::remove_all(entry.path());
        if (fs::is_empty(dir_)) fs::remove(dir_);
    }
    void report(const char* name, const Figures& f) {
        std::printf("fuzz %-6s %6zu inputs, longest %7.1f ms, peak %4ld MB\n", name, f.inputs, f.longestMs, f.peakMb);
    }
    fs::path dir_;
};

TEST_F(FuzzTest, ThePlanDecoderEndsEveryInputWithAPlanOrItsError) {
    const std::string pdf = pdfOf("0 0 0 rg 10 10 100 50 re f", 610, 394);
    std::vector<std::string> seeds = {planText(pdf, false), planText(pdf, true),
                                      R"({"sources":[],"sheets":[{"width":595,"height":842,"slots":[]}]})"};
    std::vector<std::string> once = {std::string(100000, '[') + std::string(100000, ']'),
                                     "{\"sources\":" + std::string(50000, '[') + std::string(50000, ']') + "}"};
    report("plan", fuzz({"plan", seeds, 4000, once, true, false, runPlan}, dir_));
}

TEST_F(FuzzTest, TheImageReadersEndEveryInputWithAnImageOrItsError) {
    std::vector<std::string> png = {
        pngOf(PNG_COLOR_TYPE_GRAY, 1, false, false, 33, 17),    pngOf(PNG_COLOR_TYPE_GRAY, 8, false, true, 31, 19),
        pngOf(PNG_COLOR_TYPE_RGB, 8, false, false, 29, 23),     pngOf(PNG_COLOR_TYPE_RGB, 16, false, false, 13, 11),
        pngOf(PNG_COLOR_TYPE_RGBA, 8, false, false, 27, 21),    pngOf(PNG_COLOR_TYPE_PALETTE, 2, false, true, 37, 15),
        pngOf(PNG_COLOR_TYPE_PALETTE, 8, true, false, 41, 27),  pngOf(PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false, 19, 29),
    };
    // Images from the real invoices (their QR codes and seals), when present.
    if (fs::exists(realInvoices())) {
        for (const auto& entry : fs::directory_iterator(realInvoices())) {
            if (entry.path().extension() != ".pdf" || png.size() >= 20) continue;
            ovtest::run({"pdfimages", "-png", "-l", "1", entry.path().string(), (dir_ / "real").string()});
        }
        for (auto& bytes : filesIn(dir_)) png.push_back(std::move(bytes));
    }
    std::vector<std::string> jpeg = {
        ovtest::jpegOf(24, 16, [](int x, int y) -> unsigned char { return static_cast<unsigned char>(x * 9 + y * 5); }),
        ovtest::jpegOf(17, 33, [](int x, int) -> unsigned char { return x < 8 ? 20 : 220; }, 6),
        ovtest::jpegOf(64, 48, [](int x, int y) -> unsigned char { return static_cast<unsigned char>((x ^ y) * 4); }, 3),
    };
    report("png", fuzz({"png", png, 4000, {}, false, true, runImage}, dir_));
    report("jpeg", fuzz({"jpeg", jpeg, 3000, {}, false, false, runImage}, dir_));
}

TEST_F(FuzzTest, TheMergedDocumentEndsEveryPdfWithADocumentOrItsError) {
    std::vector<std::string> seeds = {pdfOf("BT /F1 20 Tf 40 300 Td (INV-1) Tj ET 0 0 1 rg 10 10 100 50 re f", 610, 394)};
    if (fs::exists(realInvoices())) {
        for (auto& bytes : filesIn(realInvoices()))
            if (bytes.rfind("%PDF", 0) == 0 && seeds.size() < 6) seeds.push_back(std::move(bytes));
    }
    report("pdf", fuzz({"pdf", seeds, 150, {}, false, false, runPdf}, dir_));
}

TEST_F(FuzzTest, TheSignatureCheckEndsEveryFileWithAnAnswer) {
    std::vector<std::string> seeds;
    for (auto how : {sigtest::PdfSigning::Detached, sigtest::PdfSigning::Sha1, sigtest::PdfSigning::RsaSha1})
        seeds.push_back(sigtest::signedPdf(how));
    const auto v4 = sigtest::sealOfd(sigtest::ofdParts(), 4), v1 = sigtest::sealOfd(sigtest::ofdParts(), 1);
    seeds.push_back(sigtest::zipOf(v4));
    seeds.push_back(sigtest::zipOf(v1));
    const auto digital = sigtest::sealOfd(sigtest::ofdParts(), 0);
    seeds.push_back(sigtest::zipOf(digital));
    if (fs::exists(realInvoices())) {
        for (auto& bytes : filesIn(realInvoices()))
            if (bytes.rfind("%PDF", 0) == 0 && seeds.size() < 10) seeds.push_back(std::move(bytes));
    }
    // A package's bytes mutated mostly break its ZIP records; these mutate
    // the seal structure and Signature.xml inside a sound package.
    std::vector<std::string> once;
    std::mt19937 rng(fuzzSeed());
    for (int i = 0; i < 150; ++i) {
        auto files = i % 3 == 0 ? v4 : i % 3 == 1 ? v1 : digital;
        const char* part = i % 5 == 4 ? sigtest::kSignatureXml : sigtest::kSignedValue;
        files[part] = mutate(files[part], rng, false, false);
        once.push_back(sigtest::zipOf(files));
    }
    report("sig", fuzz({"signature", seeds, 1500, once, false, false, runSignature}, dir_));
}

}  // namespace
