#include "signatures/der.h"

namespace signatures::der {
namespace {

struct Header {
    unsigned char tag;
    std::size_t headerLength;
    std::size_t valueLength;
};

// Reads one identifier and definite length at `offset`; the value must fit
// in `bytes`. High tag numbers (0x1f) and the indefinite form are not DER.
ov::Result<Header> readHeader(std::string_view bytes, std::size_t offset) {
    const std::size_t left = bytes.size() - offset;
    if (left < 2) return ov::Error("数据不完整");
    const auto tag = static_cast<unsigned char>(bytes[offset]);
    if ((tag & 0x1f) == 0x1f) return ov::Error("不支持的标签");
    const auto first = static_cast<unsigned char>(bytes[offset + 1]);
    std::size_t length = 0;
    std::size_t header = 2;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t octets = first & 0x7f;
        if (octets == 0) return ov::Error("不定长编码");
        if (octets > 4) return ov::Error("长度过大");
        if (left < 2 + octets) return ov::Error("数据不完整");
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[offset + 2 + i]);
        header += octets;
    }
    if (length > left - header) return ov::Error("长度超出数据（" + std::to_string(length) + " 字节）");
    return Header{tag, header, length};
}

struct Walker {
    const Limits& limits;
    std::size_t elements = 0;

    // Checks the elements laid end to end in `bytes`.
    ov::Status walk(std::string_view bytes, int depth) {
        if (depth > limits.maxDepth) return ov::Error("嵌套过深（超过 " + std::to_string(limits.maxDepth) + " 层）");
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            if (++elements > limits.maxElements)
                return ov::Error("元素过多（超过 " + std::to_string(limits.maxElements) + " 个）");
            auto h = readHeader(bytes, offset);
            if (!h) return h.error();
            const auto value = bytes.substr(offset + h->headerLength, h->valueLength);
            if (h->tag & 0x20)
                if (auto err = walk(value, depth + 1)) return err;
            offset += h->headerLength + h->valueLength;
        }
        return std::nullopt;
    }
};

}  // namespace

ov::Result<Element> parse(std::string_view bytes, const Limits& limits, bool allowTrailing) {
    if (bytes.size() > limits.maxBytes)
        return ov::Error("数据过大（" + std::to_string(bytes.size()) + " 字节，上限 " + std::to_string(limits.maxBytes) + " 字节）");
    auto h = readHeader(bytes, 0);
    if (!h) return h.error();
    const std::size_t size = h->headerLength + h->valueLength;
    if (!allowTrailing && size != bytes.size()) return ov::Error("结构后有多余数据");
    Element out{h->tag, bytes.substr(0, size), bytes.substr(h->headerLength, h->valueLength)};
    if (out.constructed()) {
        Walker walker{limits, 1};
        if (auto err = walker.walk(out.value, 1)) return *err;
    }
    return out;
}

std::vector<Element> children(const Element& element) {
    std::vector<Element> out;
    if (!element.constructed()) return out;
    std::size_t offset = 0;
    while (offset < element.value.size()) {
        auto h = readHeader(element.value, offset);
        if (!h) break;  // cannot happen after parse(); stops rather than loops
        const std::size_t size = h->headerLength + h->valueLength;
        out.push_back({h->tag, element.value.substr(offset, size), element.value.substr(offset + h->headerLength, h->valueLength)});
        offset += size;
    }
    return out;
}

long long smallInteger(const Element& element) {
    if (element.tag != kInteger || element.value.empty() || element.value.size() > 8) return -1;
    long long v = 0;
    for (unsigned char c : element.value) v = (v << 8) | c;
    return v;
}

std::string oidText(const Element& element) {
    if (element.tag != kOid || element.value.empty()) return {};
    std::string out;
    std::uint64_t arc = 0;
    bool first = true;
    for (std::size_t i = 0; i < element.value.size(); ++i) {
        const auto c = static_cast<unsigned char>(element.value[i]);
        if (arc > (UINT64_MAX >> 7)) return {};
        arc = (arc << 7) | (c & 0x7f);
        if (c & 0x80) {
            if (i + 1 == element.value.size()) return {};
            continue;
        }
        if (first) {
            const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return out;
}

std::string_view bitStringBytes(const Element& element) {
    if (element.tag != kBitString || element.value.empty() || element.value[0] != 0) return {};
    return element.value.substr(1);
}

}  // namespace signatures::der
