#include "clientlib/auth/base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace auth {
namespace {

// OpenSSL's block coders take an int length. Whole groups (3 bytes in, 4
// characters out) well below that limit are coded one after the other, so
// texts of any size code as one; padding can only come at the very end.
constexpr std::size_t kBytesPerChunk = 3 * (std::size_t{1} << 20);
constexpr std::size_t kCharsPerChunk = kBytesPerChunk / 3 * 4;

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size(); at += kBytesPerChunk) {
        const std::size_t n = std::min(kBytesPerChunk, bytes.size() - at);
        dst += EVP_EncodeBlock(dst, src + at, static_cast<int>(n));
    }
    return out;
}

ov::Result<std::string> decodeBase64(std::string_view text) {
    // EVP_DecodeBlock skips surrounding blanks and reports padding as zero
    // bytes, so the shape is checked here first.
    if (text.size() % 4 != 0) return ov::Error("base64 内容长度不正确");
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            if (i + 2 < text.size()) return ov::Error("base64 内容包含非法字符");
            ++pad;
        } else if (!alpha || pad > 0) {
            return ov::Error("base64 内容包含非法字符");
        }
    }
    std::string out(text.size() / 4 * 3, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += kCharsPerChunk) {
        const std::size_t n = std::min(kCharsPerChunk, text.size() - at);
        int decoded = EVP_DecodeBlock(dst, src + at, static_cast<int>(n));
        if (decoded < 0) return ov::Error("base64 内容无法解码");
        dst += decoded;
    }
    out.resize(out.size() - pad);
    return out;
}

}  // namespace auth
