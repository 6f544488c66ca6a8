#pragma once
#include <string>
#include <string_view>

namespace auth {

// `bytes` as lower-case hex digits, two per byte.
std::string hexOf(std::string_view bytes);

// The SHA-256 of `bytes` as 64 lower-case hex digits; "" when the crypto
// library cannot make one.
std::string sha256Hex(std::string_view bytes);

}  // namespace auth
