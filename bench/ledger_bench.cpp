// The ledger at the size of years of use: a generated ledger of N invoices
// (default 100 000) in a temporary folder, then the look-up of a 500-invoice
// batch (half of it in the ledger) and the recording of a 500-invoice output,
// each timed over several runs; the median and the slowest are printed.
//
//   cmake --build build --target ledger_bench && build/ledger_bench [invoices] [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ledger/ledger.h"

namespace {

ledger::Invoice generated(long n) {
    ledger::Invoice inv;
    // A mix like an office's: a third fully digital (number alone).
    if (n % 3 == 0) {
        inv.key = {"digital", "", "2644200000" + std::to_string(1000000000L + n)};
        inv.type = "32";
    } else {
        inv.key = {"invoice", "0440019" + std::to_string(10000 + n % 50), std::to_string(10000000 + n)};
        inv.type = "10";
    }
    inv.date = "2026-" + std::to_string(10 + n % 3) + "-1" + std::to_string(n % 10);
    inv.amount = 10.0 + static_cast<double>(n % 1000);
    inv.total = *inv.amount * 1.06;
    inv.seller = "销售方" + std::to_string(n % 700) + "有限公司";
    inv.buyer = "本单位有限公司";
    inv.fileName = "发票" + std::to_string(n) + ".pdf";
    inv.digest = std::string(64, 'a');
    return inv;
}

double millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::atol(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    constexpr int kBatch = 500;
    char pattern[] = "/tmp/ov_ledger_bench_XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string path = std::string(pattern) + "/ledger.sqlite3";
    std::string notice;
    auto book = ledger::Ledger::open(path, &notice);
    if (!book) {
        std::fprintf(stderr, "%s\n", book.error().message().c_str());
        return 1;
    }
    auto fillStart = std::chrono::steady_clock::now();
    for (long from = 0; from < total; from += 5000) {
        std::vector<ledger::Invoice> chunk;
        for (long n = from; n < std::min(total, from + 5000); ++n) chunk.push_back(generated(n));
        if (auto err = (*book)->record(ledger::kRoutePrint, "批次" + std::to_string(from / 5000), chunk)) {
            std::fprintf(stderr, "%s\n", err->message().c_str());
            return 1;
        }
    }
    const double fill = millis(std::chrono::steady_clock::now() - fillStart);
    book->reset();

    // As at a start of the app: the ledger opened (and checked) again.
    auto openStart = std::chrono::steady_clock::now();
    book = ledger::Ledger::open(path, &notice);
    const double open = millis(std::chrono::steady_clock::now() - openStart);
    if (!book) return 1;

    std::vector<double> lookUps, records;
    for (int run = 0; run < runs; ++run) {
        std::vector<ledger::InvoiceKey> keys;
        for (int i = 0; i < kBatch; ++i) {
            // Half known (spread over the ledger), half new.
            long n = i % 2 == 0 ? (static_cast<long>(i) * 7919 + run * 31) % total : total + 1000000 + run * kBatch + i;
            keys.push_back(generated(n).key);
        }
        auto start = std::chrono::steady_clock::now();
        auto seen = (*book)->lookUp(keys);
        lookUps.push_back(millis(std::chrono::steady_clock::now() - start));
        if (!seen) return 1;
        std::vector<ledger::Invoice> output;
        for (int i = 0; i < kBatch; ++i) output.push_back(generated(total + 2000000 + run * kBatch + i));
        start = std::chrono::steady_clock::now();
        if (auto err = (*book)->record(ledger::kRoutePdf, "基准", output)) return 1;
        records.push_back(millis(std::chrono::steady_clock::now() - start));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    std::printf("ledger of %ld invoices (%.1f MB), generated in %.0f ms, opened and checked in %.1f ms\n", total,
                static_cast<double>(bytes) / 1e6, fill, open);
    std::printf("look-up of %d invoices:  median %.1f ms, slowest %.1f ms (%d runs)\n", kBatch, median(lookUps),
                *std::max_element(lookUps.begin(), lookUps.end()), runs);
    std::printf("record of %d invoices:   median %.1f ms, slowest %.1f ms (%d runs, one transaction each, synchronous=FULL)\n",
                kBatch, median(records), *std::max_element(records.begin(), records.end()), runs);
    book->reset();
    std::filesystem::remove_all(pattern, ec);
    return 0;
}
