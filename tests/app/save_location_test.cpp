// Where a generated file goes for the page's target directory.
#include <gtest/gtest.h>

#include "app/save_location.h"

namespace {

TEST(SaveLocation, Rules) {
    struct Case {
        std::string target, documents, home, expected;
    };
    const Case cases[] = {
        {"pdf", "/home/u/文档", "/home/u", "/home/u/文档/Omvex发票打印/pdf"},
        {"xlsx", "/home/u/Documents", "/home/u", "/home/u/Documents/Omvex发票打印/xlsx"},
        {"a/b", "/d/", "/h", "/d/Omvex发票打印/a/b"},
        // No documents folder named: the home folder.
        {"pdf", "", "/home/u", "/home/u/Omvex发票打印/pdf"},
        // Relative bases name no place of their own and are passed over.
        {"pdf", "Documents", "/home/u", "/home/u/Omvex发票打印/pdf"},
        // Neither known: below the working directory, as the Windows tool does.
        {"pdf", "", "", "pdf"},
        {"xlsx", "", "home", "xlsx"},
        // Absolute targets stay as they are.
        {"/srv/out", "/home/u/文档", "/home/u", "/srv/out"},
        {"/srv/../out/", "", "", "/srv/../out/"},
        // Blank: the default output directory.
        {"", "/home/u/文档", "/home/u", "/cfg/ov_auth/output"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::resolveSaveDir(c.target, {c.documents, c.home, "/cfg/ov_auth/output"}), c.expected)
            << "target '" << c.target << "', documents '" << c.documents << "', home '" << c.home << "'";
    }
}

}  // namespace
