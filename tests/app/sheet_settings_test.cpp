// The layout settings file: kept as the page wrote it, replaced in one step,
// and a file that cannot be used is read as none (the page's defaults).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/sheet_settings.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

class SheetSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ov-settings-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir() const { return (dir_ / "ov_auth").string(); }
    std::string file() const { return (dir_ / "ov_auth" / "sheet_settings.json").string(); }
    void put(const std::string& bytes) {
        fs::create_directories(dir());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    fs::path dir_;
};

TEST_F(SheetSettingsTest, WhatIsSavedIsReadBackAndNothingElseIsLeftInTheDirectory) {
    auto none = app::loadSheetSettings(dir());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->is_null());
    const Json settings = {{"layoutMode", "auto"}, {"kindLayouts", {{"invoice", "dual"}, {"train", "quad"}}}, {"cutLines", false}};
    ASSERT_FALSE(app::saveSheetSettings(dir(), settings).has_value());
    const Json changed = {{"layoutMode", "quad"}};
    ASSERT_FALSE(app::saveSheetSettings(dir(), changed).has_value());
    auto back = app::loadSheetSettings(dir());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, changed);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"sheet_settings.json"});
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(SheetSettingsTest, AFileThatCannotBeUsedReadsAsNone) {
    for (const std::string bytes : {std::string("{ not json"), std::string("[1, 2]"), std::string("\"dual\""),
                                    "{\"pad\": \"" + std::string(app::kMaxSheetSettingsBytes, 'x') + "\"}"}) {
        put(bytes);
        auto read = app::loadSheetSettings(dir());
        ASSERT_TRUE(read.ok()) << bytes.substr(0, 20);
        EXPECT_TRUE(read->is_null()) << bytes.substr(0, 20);
    }
    fs::remove(file());
    fs::create_directories(file());  // a directory where the file should be
    auto read = app::loadSheetSettings(dir());
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->is_null());
}

TEST_F(SheetSettingsTest, OnlyAnObjectOfBoundedSizeIsKept) {
    auto refused = app::saveSheetSettings(dir(), Json::array({1, 2}));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message(), "保存排版设置失败: 设置应为对象");
    auto large = app::saveSheetSettings(dir(), Json{{"pad", std::string(app::kMaxSheetSettingsBytes, 'x')}});
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->message(), "保存排版设置失败: 设置过大");
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
