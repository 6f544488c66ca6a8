#pragma once
// Paths are UTF-8 text inside the host. std::filesystem::path built from a
// plain std::string takes the bytes in the system's narrow encoding, which
// on Windows is the ANSI code page: a Chinese name would be garbled there.
// These two go through char8_t instead, which is UTF-8 on every platform
// (and on Linux the bytes pass through unchanged, valid UTF-8 or not).

#include <filesystem>
#include <string>
#include <system_error>
#include <string_view>

namespace auth {

inline std::filesystem::path pathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Removes a file where one is left over; that there was none, or that it
// could not go, is no one's concern.
inline void removeLeftover(std::string_view utf8) {
    std::error_code ignored;
    std::filesystem::remove(pathOf(utf8), ignored);
}

}  // namespace auth
