#include "shell/assets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const unsigned char kIndex[] = "<html>";
const unsigned char kScript[] = "export {}";
const unsigned char kMap[] = "map";
const shell::Asset kEntries[] = {
    {"assets/a.mjs", kScript, sizeof kScript - 1},
    {"index.html", kIndex, sizeof kIndex - 1},
    {"pdfjs/cmaps/UniGB-UCS2-H.bcmap", kMap, sizeof kMap - 1},
};
const shell::AssetTable kTable{kEntries, 3};

struct ServeCase {
    std::string method;
    std::string path;
    int status;
    std::string body;
};

TEST(AssetLookup, AnswersByPathAndMethod) {
    const std::vector<ServeCase> cases = {
        {"GET", "/", 200, "<html>"},
        {"GET", "/index.html", 200, "<html>"},
        {"GET", "/assets/a.mjs", 200, "export {}"},
        {"GET", "/assets/a.mjs?v=1#x", 200, "export {}"},
        {"GET", "/pdfjs/cmaps/UniGB-UCS2-H.bcmap", 200, "map"},
        {"GET", "/pdfjs/cmaps/Missing.bcmap", 404, ""},
        {"GET", "/assets", 404, ""},
        {"POST", "/index.html", 405, ""},
        {"PUT", "/nothing", 405, ""},
        {"HEAD", "/", 405, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto r = shell::serveAsset(kTable, c.method, c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.size), c.body);
    }
}

TEST(AssetLookup, TheSourceRouteTakesOnlyPlainIds) {
    const std::pair<const char*, const char*> cases[] = {
        {"/sources/f12", "f12"},       {"/sources/", ""},          {"/sources/../etc/passwd", ""},
        {"/sources/f1/x", ""},         {"/sources/f%31", ""},      {"/assets/sources/f1", ""},
        {"/sourcesf1", ""},            {"/index.html", ""},
    };
    for (const auto& [path, id] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(shell::sourceIdOf(path), id);
    }
}

TEST(AssetLookup, TheSourceRouteAnswersOnlyTheAppsOwnHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"app://localhost/sources/f12", "f12"},
        {"app://elsewhere/sources/f12", ""},
        {"app://localhost.evil/sources/f12", ""},
        {"app://localhost:8080/sources/f12", ""},
        {"app://user@localhost/sources/f12", ""},
        {"app://LOCALHOST/sources/f12", ""},
        {"app:///sources/f12", ""},
        {"app://localhost/sources/f12?x=1", ""},
        {"app://localhost/index.html", ""},
    };
    for (const auto& [uri, id] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(shell::sourceIdOfUri(uri, "app://localhost"), id);
    }
}

TEST(AssetLookup, ContentTypesByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html; charset=utf-8"},
        {"assets/pdf.worker.min-X.mjs", "text/javascript; charset=utf-8"},
        {"assets/index-X.JS", "text/javascript; charset=utf-8"},
        {"assets/index.css", "text/css; charset=utf-8"},
        {"assets/logo.svg", "image/svg+xml"},
        {"assets/shield.png", "image/png"},
        {"pdfjs/standard_fonts/FoxitSans.pfb", "application/octet-stream"},
        {"pdfjs/standard_fonts/LiberationSans-Regular.ttf", "font/ttf"},
        {"pdfjs/cmaps/LICENSE", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shell::contentTypeFor(path), type) << path;
}

// The table built from the real page build.
TEST(EmbeddedAssets, HoldThePageWithPdfjsData) {
    auto cmap = shell::serveAsset(kEmbeddedAssets, "GET", "/pdfjs/cmaps/UniGB-UCS2-H.bcmap");
    ASSERT_EQ(cmap.status, 200);
    EXPECT_GT(cmap.size, 1000u);
    auto index = shell::serveAsset(kEmbeddedAssets, "GET", "/");
    ASSERT_EQ(index.status, 200);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(index.data), index.size).find("<html"), std::string::npos);

    std::size_t cmaps = 0, fonts = 0;
    for (std::size_t i = 0; i < kEmbeddedAssets.count; ++i) {
        auto p = kEmbeddedAssets.entries[i].path;
        if (p.starts_with("pdfjs/cmaps/")) ++cmaps;
        if (p.starts_with("pdfjs/standard_fonts/")) ++fonts;
        if (i > 0) EXPECT_LT(kEmbeddedAssets.entries[i - 1].path, p);  // sorted for the lookup
    }
    EXPECT_EQ(cmaps, 169u);
    EXPECT_EQ(fonts, 16u);
}

}  // namespace
