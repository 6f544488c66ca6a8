// The source route's HTTP side as both backends answer it: the Range forms
// pdf.js and fetch() send, and the status and Content-Range of an answer.
#include <gtest/gtest.h>

#include "shell/source_route.h"

namespace {

using shell::AskedRange;
using shell::SourceBody;

TEST(SourceRoute, ReadsTheOneRangeFormAndAnswersOthersWhole) {
    struct Case {
        const char* header;
        bool ranged;
        std::uint64_t offset, length;
    };
    const Case cases[] = {
        {"bytes=0-99", true, 0, 100},
        {"bytes=100-", true, 100, 0},
        {"bytes=5-5", true, 5, 1},
        {"bytes=9-3", false, 0, 0},          // backwards
        {"bytes=-500", false, 0, 0},         // a suffix: answered whole
        {"bytes=0-1,5-9", false, 0, 0},      // several ranges
        {"items=0-9", false, 0, 0},
        {"bytes=12345678901234567890-", false, 0, 0},  // past 19 digits
        {"bytes= 0-9", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto range = shell::parseRangeHeader(c.header);
        ASSERT_EQ(range.has_value(), c.ranged) << c.header;
        if (!range) continue;
        EXPECT_EQ(range->offset, c.offset) << c.header;
        EXPECT_EQ(range->length, c.length) << c.header;
    }
}

TEST(SourceRoute, AnswersAPartWith206AndAPartPastTheEndWith416) {
    SourceBody part{"abcd", 10, 100, -1};
    auto status = shell::sourceStatus(AskedRange{10, 4}, part);
    EXPECT_EQ(status.status, 206);
    EXPECT_EQ(status.contentRange, "bytes 10-13/100");

    SourceBody none{"", 200, 100, -1};
    status = shell::sourceStatus(AskedRange{200, 0}, none);
    EXPECT_EQ(status.status, 416);
    EXPECT_EQ(status.contentRange, "bytes */100");

    // The whole file, asked for whole or by a range that covers it.
    SourceBody whole{"abcd", 0, 4, -1};
    EXPECT_EQ(shell::sourceStatus(std::nullopt, whole).status, 200);
    EXPECT_EQ(shell::sourceStatus(AskedRange{0, 0}, whole).status, 200);
    EXPECT_EQ(shell::sourceStatus(AskedRange{0, 0}, whole).contentRange, "");
}

TEST(SourceRoute, ASourceThatThrowsIsItsError) {
    shell::Options options;
    EXPECT_EQ(shell::readSource(options, "7", std::nullopt).error().message(), "未知的文件: 7");
    options.sourceFile = [](const std::string&, std::uint64_t, std::uint64_t) -> ov::Result<SourceBody> {
        throw std::runtime_error("读取失败");
    };
    EXPECT_EQ(shell::readSource(options, "7", std::nullopt).error().message(), "读取失败");
    options.sourceFile = [](const std::string& id, std::uint64_t offset, std::uint64_t length) -> ov::Result<SourceBody> {
        return SourceBody{id, offset, length, -1};
    };
    auto body = shell::readSource(options, "42", AskedRange{3, 9});
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->bytes, "42");
    EXPECT_EQ(body->offset, 3u);
    EXPECT_EQ(body->total, 9u);
}

}  // namespace
