#pragma once
// The bounds of signature verification: every file is a stranger's.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace signatures {

struct Limits {
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} << 20;  // as a bundle's entry
    static constexpr std::size_t kMaxSignatures = 16;
    static constexpr std::size_t kMaxRangePairs = 8;
    static constexpr std::size_t kMaxPdfObjects = 200000;
    static constexpr std::size_t kMaxSignatureBytes = std::size_t{1} << 20;  // /Contents, SignedValue
    static constexpr std::size_t kMaxCertificates = 16;
    static constexpr std::size_t kMaxReferences = 5000;
    static constexpr std::size_t kMaxXmlBytes = std::size_t{8} << 20;       // as the page's OFD reader
    static constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{96} << 20;
    static constexpr std::uint64_t kMaxPartBytes = std::uint64_t{32} << 20;
    static constexpr std::size_t kMaxPackageEntries = 5000;
    static constexpr int kMaxDerDepth = 24;
    static constexpr std::chrono::seconds kTime{10};
};

// Checked between the steps of a verification (a hash, a signature, a
// parse): past it, the file ends as 无法验证.
class Deadline {
public:
    explicit Deadline(std::chrono::steady_clock::duration budget = Limits::kTime)
        : end_(std::chrono::steady_clock::now() + budget) {}
    bool passed() const { return std::chrono::steady_clock::now() > end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace signatures
