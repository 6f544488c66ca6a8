// New temporary folders and files of the file seam (local_files.h), on the
// platform's own calls: unique, made where asked, and failures naming the
// pattern as the callers' messages need it.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/loopback_support.h"
#include "clientlib/system_text.h"

namespace {

namespace fs = std::filesystem;

TEST(TempNames, FoldersAndFilesAreNewEachTimeAndWhereAsked) {
    ovtest::TempDir tmp;
    const std::string parent = auth::textOf(tmp.path() / "临时");
    fs::create_directories(auth::pathOf(parent));
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        auto dir = auth::makeTempDir(parent, "ov_auth_update_");
        ASSERT_TRUE(dir.ok()) << dir.error().message();
        EXPECT_TRUE(fs::is_directory(auth::pathOf(*dir)));
        EXPECT_EQ(auth::pathOf(*dir).parent_path(), auth::pathOf(parent));
        EXPECT_EQ(auth::textOf(auth::pathOf(*dir).filename()).rfind("ov_auth_update_", 0), 0u);
        auto file = auth::makeTempFile(parent, "ov_print_", ".pdf");
        ASSERT_TRUE(file.ok()) << file.error().message();
        EXPECT_TRUE(fs::is_regular_file(auth::pathOf(*file)));
        EXPECT_EQ(fs::file_size(auth::pathOf(*file)), 0u);
        EXPECT_EQ(auth::pathOf(*file).extension(), ".pdf");
        made.insert(*dir);
        made.insert(*file);
    }
    EXPECT_EQ(made.size(), 40u);
}

TEST(TempNames, AMissingParentIsNamedInTheError) {
    ovtest::TempDir tmp;
    const std::string parent = tmp.str() + "/no/such";
    auto dir = auth::makeTempDir(parent, "ov_auth_update_");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message(), ovtest::systemText("文件不存在", "mkdtemp", parent + "/ov_auth_update_XXXXXX", "No such file or directory"));
    auto file = auth::makeTempFile(parent, "ov_print_", ".pdf");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), ovtest::systemText("文件不存在", "mkstemps", parent + "/ov_print_XXXXXX.pdf", "No such file or directory"));
}

}  // namespace
