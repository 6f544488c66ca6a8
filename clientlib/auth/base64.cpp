#include "clientlib/auth/base64.h"

#include <openssl/evp.h>

namespace auth {

std::string encodeBase64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return out;
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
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
    if (text.empty()) return out;
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return ov::Error("base64 内容无法解码");
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace auth
