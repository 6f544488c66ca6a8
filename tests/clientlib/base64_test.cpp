// Standard base64 of any size: the coder works in chunks, and a chunk's end
// must never show in the text (no padding or break inside).
#include <gtest/gtest.h>

#include "clientlib/auth/base64.h"

namespace {

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    return bytes;
}

TEST(Base64, KnownTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\x00\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(auth::encodeBase64(bytes), text);
        auto back = auth::decodeBase64(text);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, bytes);
    }
}

TEST(Base64, SizesAroundTheCodersChunksRoundTrip) {
    const std::size_t mib3 = 3u << 20;
    for (std::size_t size : {mib3 - 1, mib3, mib3 + 1, mib3 + 2, 2 * mib3 + 1}) {
        SCOPED_TRACE(size);
        const std::string bytes = patterned(size);
        const std::string text = auth::encodeBase64(bytes);
        ASSERT_EQ(text.size(), 4 * ((size + 2) / 3));
        const auto pad = text.find('=');
        EXPECT_TRUE(pad == std::string::npos || pad >= text.size() - 2) << "padding at " << pad;
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(text.substr(0, 4000), auth::encodeBase64(std::string_view(bytes).substr(0, 3000)));
        auto back = auth::decodeBase64(text);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(*back == bytes);
    }
}

}  // namespace
