// Paths as page text: every path, UTF-8 or not, comes back byte for byte.
#include <gtest/gtest.h>

#include "shell/path_text.h"

namespace {

using namespace std::string_literals;

TEST(PathText, Forms) {
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"/home/u/发票 1.pdf", "/home/u/发票 1.pdf"},
        {"/home/u/100%.pdf", "/home/u/100%.pdf"},
        {"", ""},
        // GBK "中文" (D6D0 CEC4) is not UTF-8.
        {"/tmp/\xD6\xD0\xCE\xC4.pdf", "\0/tmp/%D6%D0%CE%C4.pdf"s},
        {"/tmp/50%\xB7\xA2.pdf", "\0/tmp/50%25%B7%A2.pdf"s},
        // Mixed: the UTF-8 part is escaped too, and so are controls.
        {"/发/\xFF\n", "\0/%E5%8F%91/%FF%0A"s},
        // Forms that look like UTF-8 but are not: overlong, surrogate, cut short.
        {"\xC0\x80", "\0%C0%80"s},
        {"\xED\xA0\x80", "\0%ED%A0%80"s},
        {"a\xE4\xB8", "\0a%E4%B8"s},
        {"\xF4\x90\x80\x80", "\0%F4%90%80%80"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell::pathToPageText(c.path), c.text);
        auto back = shell::pathFromPageText(c.text);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, c.path);
    }
}

TEST(PathText, EveryByteRoundTrips) {
    for (int b = 1; b < 256; ++b) {
        const std::string path = "/x/"s + static_cast<char>(b) + "\x80.pdf";
        auto back = shell::pathFromPageText(shell::pathToPageText(path));
        ASSERT_TRUE(back.ok()) << b;
        EXPECT_EQ(*back, path) << b;
    }
}

TEST(PathText, MalformedEscapesAreRefused) {
    for (const std::string text : {"\0%"s, "\0%4"s, "\0%G0"s, "\0%00"s, "\0a\xD6"s, "\0\n"s, "\0\0"s}) {
        auto path = shell::pathFromPageText(text);
        ASSERT_FALSE(path.ok()) << text.substr(1);
        EXPECT_EQ(path.error().message(), "路径编码不正确");
    }
    // Lower-case hex digits are read as well.
    auto lower = shell::pathFromPageText("\0%d6%d0"s);
    ASSERT_TRUE(lower.ok());
    EXPECT_EQ(*lower, "\xD6\xD0");
}

}  // namespace
