#include "sheets/png_stream.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "clientlib/auth/digest.h"

namespace sheets {

namespace {

constexpr unsigned char kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Inflates the image data without keeping it and checks it holds exactly
// `rows` rows of 1 + `rowBytes` bytes, each starting with a filter type 0-4.
bool holdsExactRows(const std::string& data, std::size_t rows, std::size_t rowBytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    const std::size_t stride = rowBytes + 1;
    std::vector<unsigned char> buffer(1 << 16);
    std::size_t total = 0;
    bool ok = true;
    int status = Z_OK;
    while (ok && status != Z_STREAM_END) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false;
            break;
        }
        const std::size_t produced = buffer.size() - z.avail_out;
        // Filter bytes at offsets that are multiples of the stride.
        for (std::size_t at = (stride - total % stride) % stride; at < produced; at += stride) {
            if (buffer[at] > 4) ok = false;
        }
        total += produced;
        if (total > rows * stride) ok = false;
        if (status == Z_OK && produced == 0 && z.avail_in == 0) ok = false;  // truncated
    }
    inflateEnd(&z);
    return ok && total == rows * stride;
}

}  // namespace

std::optional<PngStream> pngStreamOf(const std::string& bytes, long long maxPixels) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8 || std::memcmp(p, kSignature, 8) != 0) return std::nullopt;

    PngStream out;
    int bitDepth = 0, colorType = -1;
    std::string palette;
    bool sawHeader = false, sawEnd = false;
    for (std::size_t at = 8; at + 12 <= size && !sawEnd;) {
        const std::uint32_t length = bigEndian(p + at);
        if (length > size - at - 12) return std::nullopt;
        const unsigned char* type = p + at + 4;
        const unsigned char* data = p + at + 8;
        const uLong crc = crc32(crc32(0L, nullptr, 0), type, length + 4);
        if (crc != bigEndian(data + length)) return std::nullopt;
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if (!sawHeader) {
            if (name != "IHDR" || length != 13) return std::nullopt;
            out.width = static_cast<int>(bigEndian(data));
            out.height = static_cast<int>(bigEndian(data + 4));
            bitDepth = data[8];
            colorType = data[9];
            const bool plain = data[10] == 0 && data[11] == 0 && data[12] == 0;  // deflate, adaptive, no interlace
            if (!plain || out.width <= 0 || out.height <= 0) return std::nullopt;
            if (static_cast<long long>(out.width) * out.height > maxPixels) return std::nullopt;
            sawHeader = true;
        } else if (name == "PLTE") {
            palette.assign(reinterpret_cast<const char*>(data), length);
        } else if (name == "tRNS") {
            return std::nullopt;  // transparency is flattened onto white by decoding
        } else if (name == "IDAT") {
            out.data.append(reinterpret_cast<const char*>(data), length);
        } else if (name == "IEND") {
            sawEnd = true;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    if (!sawHeader || !sawEnd || out.data.empty()) return std::nullopt;

    const bool lowDepth = bitDepth == 1 || bitDepth == 2 || bitDepth == 4;
    if (colorType == 0 && (bitDepth == 8 || lowDepth)) {
        out.colors = 1;
        out.colorSpace = "/DeviceGray";
    } else if (colorType == 2 && bitDepth == 8) {
        out.colors = 3;
        out.colorSpace = "/DeviceRGB";
    } else if (colorType == 3 && (bitDepth == 8 || lowDepth)) {
        const std::size_t entries = palette.size() / 3;
        if (palette.size() % 3 != 0 || entries == 0 || entries > (1u << bitDepth)) return std::nullopt;
        out.colors = 1;
        out.colorSpace = "[/Indexed /DeviceRGB " + std::to_string(entries - 1) + " <" + auth::hexOf(palette) + ">]";
    } else {
        return std::nullopt;
    }
    out.bitsPerComponent = bitDepth;
    const std::size_t rowBytes = (static_cast<std::size_t>(out.width) * out.colors * bitDepth + 7) / 8;
    if (!holdsExactRows(out.data, static_cast<std::size_t>(out.height), rowBytes)) return std::nullopt;
    return out;
}

}  // namespace sheets
