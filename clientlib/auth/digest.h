#pragma once
#include <string>
#include <string_view>

namespace auth {

// `bytes` as lower-case hex digits, two per byte.
std::string hexOf(std::string_view bytes);

// The SHA-256 of `bytes` as 64 lower-case hex digits; "" when the crypto
// library cannot make one.
std::string sha256Hex(std::string_view bytes);

// A SHA-256 fed piece by piece, for bytes that are never held whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // 64 lower-case hex digits of everything fed; "" when the crypto library
    // cannot make one. Ends the digest.
    std::string hex();

private:
    void* ctx_;
};

}  // namespace auth
