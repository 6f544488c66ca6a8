#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

namespace {

std::string lowerExtension(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Strips query and fragment and percent-decodes the path.
std::string decodePath(std::string_view urlPath) {
    auto end = urlPath.find_first_of("?#");
    if (end != std::string_view::npos) urlPath = urlPath.substr(0, end);
    std::string out;
    out.reserve(urlPath.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < urlPath.size(); ++i) {
        if (urlPath[i] == '%' && i + 2 < urlPath.size()) {
            int hi = hex(urlPath[i + 1]), lo = hex(urlPath[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(urlPath[i]);
    }
    return out;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const std::string ext = lowerExtension(path);
    for (const auto& [e, type] : kTypes)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

AssetResponse serveAsset(const AssetTable& table, std::string_view method, std::string_view urlPath) {
    AssetResponse response;
    if (method != "GET") {
        response.status = 405;
        return response;
    }
    std::string path = decodePath(urlPath);
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    if (path.empty()) path = "index.html";

    const Asset* begin = table.entries;
    const Asset* end = table.entries + table.count;
    const Asset* found = std::lower_bound(begin, end, path,
                                          [](const Asset& a, const std::string& p) { return a.path < p; });
    if (found == end || found->path != path) {
        response.status = 404;
        return response;
    }
    response.contentType = contentTypeFor(found->path);
    response.data = found->data;
    response.size = found->size;
    return response;
}

std::string sourceIdOf(std::string_view urlPath) {
    constexpr std::string_view kPrefix = "/sources/";
    if (urlPath.substr(0, kPrefix.size()) != kPrefix) return {};
    const std::string_view id = urlPath.substr(kPrefix.size());
    if (id.empty() || id.size() > 64) return {};
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    return std::string(id);
}

std::string sourceIdOfUri(std::string_view uri, std::string_view ownOrigin) {
    if (ownOrigin.empty() || uri.substr(0, ownOrigin.size()) != ownOrigin) return {};
    return sourceIdOf(uri.substr(ownOrigin.size()));
}

}  // namespace shell
