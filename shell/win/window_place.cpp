#include "shell/win/window_place.h"

#include <charconv>
#include <map>

#include "clientlib/auth/local_files.h"

namespace shell::win {
namespace {

constexpr std::uint64_t kMaxFileBytes = 64 * 1024;
constexpr std::string_view kGroup = "[Window]";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<WindowPlace> parseWindowPlace(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    bool inGroup = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == kGroup;
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string_view::npos) continue;
        values[std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
    }
    WindowPlace place;
    const auto number = [&](const char* key, int& out) {
        auto it = values.find(key);
        if (it == values.end()) return false;
        const char* end = it->second.data() + it->second.size();
        auto [ptr, ec] = std::from_chars(it->second.data(), end, out);
        return ec == std::errc() && ptr == end;
    };
    if (!number("x", place.x) || !number("y", place.y) || !number("width", place.width) ||
        !number("height", place.height))
        return std::nullopt;
    auto max = values.find("maximized");
    place.maximized = max != values.end() && max->second == "true";
    place.known = true;
    return place;
}

std::string windowPlaceText(const WindowPlace& place) {
    return std::string(kGroup) + "\nx=" + std::to_string(place.x) + "\ny=" + std::to_string(place.y) +
           "\nwidth=" + std::to_string(place.width) + "\nheight=" + std::to_string(place.height) +
           "\nmaximized=" + (place.maximized ? "true" : "false") + "\n";
}

std::optional<WindowPlace> readWindowPlace(const std::string& file) {
    if (file.empty()) return std::nullopt;
    auto text = auth::readRegularFile(file, kMaxFileBytes);
    if (!text) return std::nullopt;
    return parseWindowPlace(*text);
}

void saveWindowPlace(const WindowPlace& place, const std::string& file) {
    if (file.empty() || !place.known) return;
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string::npos) auth::makeDirs(file.substr(0, slash), 0700);
    auth::writeFileAtomically(file, windowPlaceText(place));
}

}  // namespace shell::win
