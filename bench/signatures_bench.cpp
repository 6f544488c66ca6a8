// Signature verification per invoice, as VerifyInvoiceSignature does it: the
// file read again and its SHA-256 checked against what the page was given,
// then its signatures verified. Prints the median over RUNS runs of each
// file, and per kind (PDF, OFD) the median and the slowest of those.
//
//   signatures-bench [folder or file…]   (default: ../shared/fixtures/{real-invoices,ofd,ofd-corpus})
//   RUNS=31 (default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "clientlib/auth/digest.h"
#include "signatures/verify.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) inputs.emplace_back(argv[i]);
    if (inputs.empty()) {
        const fs::path shared = fs::path(OV_SOURCE_DIR) / ".." / "shared" / "fixtures";
        const fs::path base = fs::exists(shared) ? shared : fs::path(OV_SOURCE_DIR) / ".." / ".." / "shared" / "fixtures";
        for (const char* name : {"real-invoices", "ofd", "ofd-corpus"}) inputs.push_back(base / name);
    }
    std::vector<fs::path> files;
    for (const auto& input : inputs) {
        if (fs::is_directory(input)) {
            for (const auto& entry : fs::directory_iterator(input))
                if (entry.path().extension() == ".pdf" || entry.path().extension() == ".ofd") files.push_back(entry.path());
        } else if (fs::exists(input)) {
            files.push_back(input);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no PDF or OFD files found (the shared fixtures are absent?)\n");
        return 1;
    }
    const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 31;
    std::map<std::string, std::vector<double>> byKind;
    for (const auto& path : files) {
        std::vector<double> times;
        std::string status;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string sha = auth::sha256Hex(bytes);
            const auto result = signatures::verifyInvoiceFile(bytes);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            status = result.status + (sha.empty() ? " (no sha)" : "");
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        byKind[path.extension().string().substr(1)].push_back(median);
        std::printf("%8.2f ms  %-40s %s\n", median, path.filename().string().c_str(), status.c_str());
    }
    for (auto& [kind, medians] : byKind) {
        std::sort(medians.begin(), medians.end());
        std::printf("%s: %zu files, median %.2f ms, slowest %.2f ms (median of %d runs each)\n", kind.c_str(), medians.size(),
                    medians[medians.size() / 2], medians.back(), runs);
    }
    return 0;
}
