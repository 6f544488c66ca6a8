#include "shell/source_route.h"

namespace shell {

std::optional<AskedRange> parseRangeHeader(std::string_view text) {
    constexpr std::string_view kUnit = "bytes=";
    if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
    text.remove_prefix(kUnit.size());
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 19 || text.size() - dash - 1 > 19) return std::nullopt;
    const auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
    const std::string_view first = text.substr(0, dash), last = text.substr(dash + 1);
    if (!digits(first) || !digits(last)) return std::nullopt;
    AskedRange range;
    range.offset = std::stoull(std::string(first));
    if (!last.empty()) {
        const std::uint64_t end = std::stoull(std::string(last));
        if (end < range.offset) return std::nullopt;
        range.length = end - range.offset + 1;
    }
    return range;
}

ov::Result<SourceBody> readSource(const Options& options, const std::string& id,
                                  const std::optional<AskedRange>& range) {
    if (!options.sourceFile) return ov::Error("未知的文件: " + id);
    try {
        return options.sourceFile(id, range ? range->offset : 0, range ? range->length : 0);
    } catch (const std::exception& e) {
        return ov::Error(e.what());
    }
}

SourceStatus sourceStatus(const std::optional<AskedRange>& range, const SourceBody& body) {
    if (body.fd >= 0) return {};
    const bool partial = range && (body.offset > 0 || body.bytes.size() < body.total);
    if (partial && body.bytes.empty()) return {416, "bytes */" + std::to_string(body.total)};
    if (partial)
        return {206, "bytes " + std::to_string(body.offset) + "-" + std::to_string(body.offset + body.bytes.size() - 1) +
                         "/" + std::to_string(body.total)};
    return {};
}

}  // namespace shell
