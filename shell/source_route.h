#pragma once
// The source route's HTTP side (Options::sourceFile), the same on every
// backend: the one Range form pdf.js and fetch() send, and the status and
// Content-Range an answer carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// { first byte, length (0: to the end) }.
struct AskedRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The range "bytes=<first>-[<last>]" asks for, or nothing for a request of
// the whole file or a form not understood (which is then answered whole, as
// HTTP allows).
std::optional<AskedRange> parseRangeHeader(std::string_view value);

struct SourceStatus {
    int status = 200;          // 200, 206 or 416
    std::string contentRange;  // "" for 200
};

// What Options::sourceFile gives for `id` and `range` (an exception of its
// turned into its error; without it, "未知的文件: <id>").
ov::Result<SourceBody> readSource(const Options& options, const std::string& id,
                                  const std::optional<AskedRange>& range);

// How `body` (bytes read for `range`, or a whole file) is answered.
SourceStatus sourceStatus(const std::optional<AskedRange>& range, const SourceBody& body);

}  // namespace shell
