#include "shell/path_text.h"

#include <cstdint>

namespace shell {
namespace {

constexpr char kEscaped = '\0';
constexpr char kHex[] = "0123456789ABCDEF";

bool keptAsIs(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '%'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string pathToPageText(std::string_view path) {
    if (isUtf8(path)) return std::string(path);
    std::string text(1, kEscaped);
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            text += ch;
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    return text;
}

ov::Result<std::string> pathFromPageText(std::string_view text) {
    if (text.empty() || text[0] != kEscaped) return std::string(text);
    std::string path;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (keptAsIs(c)) {
            path += text[i];
            continue;
        }
        const int hi = c == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
        if (lo < 0) return ov::Error("路径编码不正确");
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (path.find('\0') != std::string::npos) return ov::Error("路径编码不正确");
    return path;
}

}  // namespace shell
