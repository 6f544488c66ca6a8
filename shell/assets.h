#pragma once
// The page's files, embedded in the executable, and how requests for them are answered.

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;  // below the site root, without a leading "/": "index.html"
    const unsigned char* data;
    std::size_t size;
};

struct AssetTable {
    const Asset* entries;  // sorted by path (byte order)
    std::size_t count;
};

struct AssetResponse {
    int status = 200;          // 200, 404 or 405
    std::string contentType;   // for 200
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// Content type by file extension; ".mjs" and ".js" as JavaScript (module workers need it).
std::string contentTypeFor(std::string_view path);

// Answers one request of the page's own origin: the site root gives index.html,
// any other path its file; unknown path 404; any method but GET 405.
AssetResponse serveAsset(const AssetTable& table, std::string_view method, std::string_view urlPath);

// The id in a path of the source route ("/sources/<id>", see Options::
// sourceFile), or "" for any other path. Ids are plain: letters and digits.
std::string sourceIdOf(std::string_view urlPath);

// The same for a whole request URI, but only on the app's own origin
// ("app://localhost" on Linux, no trailing slash): the invoice files are the
// app's, not any other host's that the scheme might be asked for.
std::string sourceIdOfUri(std::string_view uri, std::string_view ownOrigin);

}  // namespace shell

// The table generated from frontend/dist at build time.
extern const shell::AssetTable kEmbeddedAssets;
