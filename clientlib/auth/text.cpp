#include "clientlib/auth/text.h"

#include "clientlib/auth/bundle_platform.h"

#include <algorithm>
#include <cstdint>

namespace auth {
namespace {

// Decodes the code point at `i`; `len` gets its byte length (1 for a stray byte).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t need = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (need <= 1 || i + need > s.size()) {
        len = 1;
        return need == 1 ? b : 0xFFFD;
    }
    char32_t cp = b & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    len = need;
    return cp;
}

bool isSpace(char32_t c) {
    switch (c) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string trimSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!isSpace(decodeAt(text, begin, len))) break;
        begin += len;
    }
    // Scan forward, remembering where the last non-space code point ends, so
    // multi-byte spaces at the end are found without decoding backwards.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        std::size_t len = 0;
        char32_t cp = decodeAt(text, i, len);
        i += len;
        if (!isSpace(cp)) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

std::size_t codePointCount(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        std::size_t len = 0;
        decodeAt(text, i, len);
        i += len;
    }
    return n;
}

std::string toLowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}


bool isUtf8Name(std::string_view raw) {
    std::string same;
    // A NUL is no name's byte, and iconv would pass it as text.
    return raw.find('\0') == std::string_view::npos && convertToUtf8(raw, TextEncoding::Utf8, same) && same == raw;
}

std::optional<std::string> decodedName(std::string_view raw) {
    std::string name;
    if (isUtf8Name(raw)) return std::string(raw);
    if (raw.find('\0') == std::string_view::npos && convertToUtf8(raw, TextEncoding::Gb18030, name)) return name;
    return std::nullopt;
}

std::string readableName(std::string_view raw) {
    if (auto decoded = decodedName(raw)) return *decoded;
    // Part by part: the folders of a path may come from other systems than
    // its file. A "/" is never part of a GBK character.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t start = 0;;) {
        const std::size_t slash = std::min(raw.find('/', start), raw.size());
        const std::string_view part = raw.substr(start, slash - start);
        if (auto decoded = decodedName(part)) {
            name += *decoded;
        } else {
            for (unsigned char c : part) {
                if (c >= 0x20 && c < 0x7F) {
                    name += static_cast<char>(c);
                } else {
                    name += "\\x";
                    name += kHex[c >> 4];
                    name += kHex[c & 0x0F];
                }
            }
        }
        if (slash == raw.size()) return name;
        name += '/';
        start = slash + 1;
    }
}

}  // namespace auth
