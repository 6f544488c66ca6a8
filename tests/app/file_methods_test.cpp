// The file bridge as the page calls it: dialog, reading, saving, printing.
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gmock/gmock.h>

#include "app/app.h"
#include "app/save_location.h"
#include "app/fake_context.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/digest.h"
#include "clientlib/loopback_support.h"
#include "shell/path_text.h"
#include "clientlib/system_text.h"

namespace {

namespace fs = std::filesystem;

mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Runs the test inside a temporary working directory with its own
// configuration directory, so relative targets and the default "output"
// land in places the test can see and remove.
class FileMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::create_directories(tmp_.path() / "work");
        fs::current_path(tmp_.path() / "work");
        app_.startup(ctx_);
    }
    void TearDown() override { fs::current_path(oldCwd_); }

    fs::path work() const { return tmp_.path() / "work"; }
    fs::path config() const { return tmp_.path() / "config"; }
    fs::path home() const { return tmp_.path() / "home"; }
    // Where the page's "pdf" and "xlsx" go when the desktop names no documents folder.
    fs::path toolFolder() const { return home() / "Omvex发票打印"; }

    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome configHome_{(tmp_.path() / "config").string()};
    ovtest::ScopedEnv home_{"HOME", (tmp_.path() / "home").c_str()};
    fs::path oldCwd_;
    ovtest::FakeContext ctx_;
    App app_;
};

TEST(FileMethodsWithoutContext, DialogAndPrintNeedTheContext) {
    App app;
    auto files = app.OpenInvoiceFiles();
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().message(), "应用上下文未初始化");
    auto printed = app.PrintPreviewWindow();
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->message(), "应用上下文未初始化");
    // An empty list needs nothing at all.
    auto none = app.LoadInvoiceFiles({});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(FileMethodsTest, DialogShowsTheTitleAndTheOneFilter) {
    ovtest::writeFileBytes(work() / "a.pdf", "pdf");
    ovtest::writeFileBytes(work() / "b.txt", "txt");
    ctx_.dialogAnswer = std::vector<std::string>{(work() / "a.pdf").string(), (work() / "b.txt").string()};
    auto files = app_.OpenInvoiceFiles();
    ASSERT_TRUE(files.ok()) << files.error().message();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].Name, "a.pdf");
    EXPECT_EQ((*files)[0].Content, auth::encodeBase64("pdf"));
    EXPECT_EQ((*files)[1].Name, "b.txt");
    EXPECT_EQ((*files)[1].Skipped, "不支持的文件类型");

    ASSERT_EQ(ctx_.dialogs.size(), 1u);
    const auto& d = ctx_.dialogs[0];
    EXPECT_EQ(d.title, "选择发票文件");
    EXPECT_FALSE(d.showHiddenFiles);
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].displayName, "发票文件 (*.pdf, *.ofd, *.xml, *.zip, *.png, *.jpg, *.jpeg)");
    EXPECT_EQ(d.filters[0].pattern, "*.pdf;*.ofd;*.xml;*.zip;*.png;*.jpg;*.jpeg");
}

TEST_F(FileMethodsTest, DialogCancelAndDialogError) {
    ctx_.dialogAnswer = std::vector<std::string>{};
    auto cancelled = app_.OpenInvoiceFiles();
    ASSERT_TRUE(cancelled.ok());
    EXPECT_TRUE(cancelled->empty());

    ctx_.dialogAnswer = ov::Error("no display");
    auto failed = app_.OpenInvoiceFiles();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "打开文件对话框失败: no display");
}

TEST_F(FileMethodsTest, DialogNamesAFileGoneMeanwhileWithItsCause) {
    std::string missing = (work() / "gone.pdf").string();
    ctx_.dialogAnswer = std::vector<std::string>{missing};
    auto files = app_.OpenInvoiceFiles();
    ASSERT_TRUE(files.ok()) << files.error().message();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].Name, "gone.pdf");
    EXPECT_EQ((*files)[0].Skipped, "文件不存在");
}

TEST_F(FileMethodsTest, PrintAsksTheShell) {
    EXPECT_FALSE(app_.PrintPreviewWindow());
    EXPECT_EQ(ctx_.prints, 1);
}

TEST_F(FileMethodsTest, LoadThroughTheBoundMethodTable) {
    ovtest::writeFileBytes(work() / "x.png", "png");
    auto methods = app_.boundMethods();
    auto result = methods.at("LoadInvoiceFiles")(shell::Json::array({shell::Json::array({"  x.png  "})}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    // With the id the page may name the file by in a sheet plan, and the
    // digest it knows a repeated file by.
    EXPECT_EQ(result->dump(), R"([{"name":"x.png","mimeType":"image/png","content":")" + auth::encodeBase64("png") +
                                  R"(","sourceId":"f1","sha256":")" + auth::sha256Hex("png") + R"("}])");
}

// "仍然导入": a PDF over its limit is listed as failed with where it is; asked
// again with { overLimits: true } it is served like any other file.
TEST_F(FileMethodsTest, APdfOverItsLimitIsTakenWhenAskedAgainOverLimits) {
    const fs::path big = work() / "scan.pdf";
    ovtest::writeFileBytes(big, "%PDF-1.7\n");
    fs::resize_file(big, (std::uint64_t{256} << 20) + 1);
    auto load = app_.boundMethods().at("LoadInvoiceFileSources");
    auto listed = load(shell::Json::array({shell::Json::array({big.string()})}));
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ((*listed)[0].value("error", ""), "文件过大（256 MB）：发票文件通常小于 10 MB");
    EXPECT_EQ((*listed)[0]["tooLarge"], (shell::Json{{"bytes", (std::uint64_t{256} << 20) + 1}, {"path", big.string()}}));
    EXPECT_FALSE((*listed)[0].contains("sourceId"));
    for (const auto& options : {shell::Json{{"overLimits", "yes"}}, shell::Json::array({true})}) {
        auto refused = load(shell::Json::array({shell::Json::array({big.string()}), options}));
        ASSERT_TRUE(refused.ok());
        EXPECT_FALSE((*refused)[0].contains("sourceId")) << options.dump();
    }
    auto anyway = load(shell::Json::array({shell::Json::array({big.string()}), shell::Json{{"overLimits", true}}}));
    ASSERT_TRUE(anyway.ok()) << anyway.error().message();
    EXPECT_FALSE((*anyway)[0].contains("error"));
    auto head = app_.sourceBody((*anyway)[0].value("sourceId", ""), 0, 9);
    ASSERT_TRUE(head.ok()) << head.error().message();
    EXPECT_EQ(head->total, (std::uint64_t{256} << 20) + 1);
}

// The entries of a bundle are named by ids like any file the host read, and
// read again from the archive (never from a file of their own); a bundle that
// cannot be read crosses as one record with its error and no id.
TEST_F(FileMethodsTest, BundleEntriesGoByIdAndADamagedBundleByItsError) {
    fs::create_directories(work());
    const fs::path bundle = work() / "bundle.zip";
    {
        int code = 0;
        zip_t* za = zip_open(bundle.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(za, nullptr);
        static const std::string pdf = "%PDF in a bundle", xml = "<EInvoice/>";
        ASSERT_GE(zip_file_add(za, "a/发票.pdf", zip_source_buffer(za, pdf.data(), pdf.size(), 0), ZIP_FL_ENC_UTF_8), 0);
        ASSERT_GE(zip_file_add(za, "b.xml", zip_source_buffer(za, xml.data(), xml.size(), 0), ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(za), 0);
    }
    ovtest::writeFileBytes(work() / "broken.zip", "PK not really");
    auto result = app_.boundMethods().at("LoadInvoiceFileSources")(
        shell::Json::array({shell::Json::array({bundle.string(), (work() / "broken.zip").string()})}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ((*result)[0]["name"], "发票.pdf");
    EXPECT_EQ((*result)[1]["name"], "b.xml");
    EXPECT_EQ((*result)[1]["mimeType"], "application/xml");
    auto first = app_.sourceFile((*result)[0].value("sourceId", ""));
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, "%PDF in a bundle");
    auto second = app_.sourceFile((*result)[1].value("sourceId", ""));
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(*second, "<EInvoice/>");
    EXPECT_EQ((*result)[2]["name"], "broken.zip");
    EXPECT_THAT((*result)[2].value("error", ""), ::testing::StartsWith("读取压缩包失败: "));
    EXPECT_FALSE((*result)[2].contains("sourceId"));
}

TEST_F(FileMethodsTest, PathsThatAreNotUtf8RoundTripThroughThePage) {
    // GBK names, as unpacked from an archive made on a Chinese Windows system:
    // "发票.pdf" in a folder "中文", and the folder itself.
    const fs::path folder = work() / "\xD6\xD0\xCE\xC4";
    fs::create_directories(folder);
    const fs::path file = folder / "\xB7\xA2\xC6\xB1.pdf";
    ovtest::writeFileBytes(file, "gbk named");
    ovtest::writeFileBytes(folder / "b.png", "png");
    // As the drop hands them to the page, through the page's JSON and back.
    shell::Json dropped = shell::Json::array({shell::pathToPageText(file.string()), shell::pathToPageText(folder.string())});
    shell::Json fromPage = shell::Json::parse(dropped.dump());
    auto result = app_.boundMethods().at("LoadInvoiceFiles")(shell::Json::array({fromPage}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_EQ(result->size(), 3u);
    for (std::size_t i : {0u, 2u}) EXPECT_EQ((*result)[i]["content"], auth::encodeBase64("gbk named"));
    EXPECT_EQ((*result)[1]["content"], auth::encodeBase64("png"));

    auto malformed = app_.boundMethods().at("LoadInvoiceFiles")(shell::Json::array({shell::Json::array({std::string("\0%G0", 4)})}));
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().message(), "参数格式不正确: 路径编码不正确");
}

TEST_F(FileMethodsTest, SaveTargets) {
    struct Case {
        std::string targetDir;
        std::string expectedPath;  // as returned
        fs::path expectedFile;     // where it must be on disk
    };
    const std::string name = "电子发票合并打印-2026-01-01.pdf";
    const fs::path docs = tmp_.path() / "文档";
    const Case cases[] = {
        // Relative targets go below the documents folder, else the home folder.
        {"pdf", (docs / "Omvex发票打印" / "pdf" / name).string(), docs / "Omvex发票打印" / "pdf" / name},
        {"  xlsx  ", (docs / "Omvex发票打印" / "xlsx" / name).string(), docs / "Omvex发票打印" / "xlsx" / name},
        {"./deep/er/", (docs / "Omvex发票打印" / "deep" / "er" / name).string(),
         docs / "Omvex发票打印" / "deep" / "er" / name},
        {"", (config() / "ov_auth" / "output" / name).string(), config() / "ov_auth" / "output" / name},
        {" \t ", (config() / "ov_auth" / "output" / name).string(), config() / "ov_auth" / "output" / name},
        {(tmp_.path() / "abs" / ".." / "abs2").string(), (tmp_.path() / "abs2" / name).string(),
         tmp_.path() / "abs2" / name},
    };
    ctx_.documents = docs.string();
    for (const auto& c : cases) {
        SCOPED_TRACE("target '" + c.targetDir + "'");
        auto saved = app_.SaveGeneratedFile(name, "%PDF bytes", c.targetDir);
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(*saved, c.expectedPath);
        EXPECT_EQ(ovtest::readFileBytes(c.expectedFile), "%PDF bytes");
        struct stat st {};
        ASSERT_EQ(::stat(c.expectedFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~currentUmask());
        ASSERT_EQ(::stat(c.expectedFile.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755 & ~currentUmask());
        // The file manager is shown the same file by its absolute path.
        ASSERT_FALSE(ctx_.revealed.empty());
        EXPECT_EQ(ctx_.revealed.back(), fs::absolute(c.expectedFile).lexically_normal().string());
        // Two targets name one folder; the next save there takes the name again.
        fs::remove(c.expectedFile);
    }
    // Nothing lands in the working directory any more.
    EXPECT_TRUE(fs::is_empty(work()));
}

TEST_F(FileMethodsTest, WithoutADocumentsFolderTheHomeFolderServes) {
    auto saved = app_.SaveGeneratedFile("a.pdf", "x", "pdf");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(*saved, (toolFolder() / "pdf" / "a.pdf").string());
    EXPECT_EQ(ovtest::readFileBytes(toolFolder() / "pdf" / "a.pdf"), "x");
}

// No save replaces an earlier file: a taken name is numbered as file
// managers number copies, and every file is shown to the file manager.
TEST_F(FileMethodsTest, SavingUnderATakenNameKeepsBothFiles) {
    const char* contents[] = {"first, longer content", "second", "third"};
    const char* names[] = {"list.xlsx", "list (2).xlsx", "list (3).xlsx"};
    for (int i = 0; i < 3; ++i) {
        auto saved = app_.SaveGeneratedFile("list.xlsx", contents[i], "xlsx");
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(*saved, (toolFolder() / "xlsx" / names[i]).string());
        EXPECT_EQ(ctx_.revealed.back(), *saved);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ovtest::readFileBytes(toolFolder() / "xlsx" / names[i]), contents[i]);
    // A name held by a folder is passed over too.
    fs::create_directories(toolFolder() / "out" / "taken.pdf");
    auto beside = app_.SaveGeneratedFile("taken.pdf", "x", "out");
    ASSERT_TRUE(beside.ok()) << beside.error().message();
    EXPECT_EQ(*beside, (toolFolder() / "out" / "taken (2).pdf").string());
}

// The notice's 打开文件夹 and 打开文件 reach only what a save of this run wrote.
TEST_F(FileMethodsTest, ASavedFileIsShownOrOpenedOnlyWhenThisRunSavedIt) {
    auto saved = app_.SaveGeneratedFile("list.xlsx", "x", "xlsx");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto methods = app_.boundMethods();
    ASSERT_TRUE(methods.at("ShowSavedFile")(shell::Json::array({*saved})).ok());
    ASSERT_TRUE(methods.at("OpenSavedFile")(shell::Json::array({*saved})).ok());
    EXPECT_EQ(ctx_.shown, std::vector<std::string>{*saved});
    EXPECT_EQ(ctx_.opened, std::vector<std::string>{*saved});

    const std::string other = (toolFolder() / "xlsx" / "other.xlsx").string();
    ovtest::writeFileBytes(other, "not saved by the app");
    struct Case {
        const char* method;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"ShowSavedFile", other, "打开文件夹失败: 不是本次保存的文件: " + other},
        {"OpenSavedFile", "/etc/passwd", "打开文件失败: 不是本次保存的文件: /etc/passwd"},
    };
    for (const auto& c : cases) {
        auto refused = methods.at(c.method)(shell::Json::array({c.path}));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), c.expected);
    }
    ctx_.fileManager = false;
    auto none = methods.at("ShowSavedFile")(shell::Json::array({*saved}));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "打开文件夹失败: 没有可用的文件管理器");
    fs::remove(*saved);
    auto gone = methods.at("OpenSavedFile")(shell::Json::array({*saved}));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message(), "打开文件失败: 文件已不存在: " + *saved);
    EXPECT_EQ(ctx_.opened.size(), 1u);
}

// The About dialog names the folders the saves go to, as the saves resolve them.
TEST_F(FileMethodsTest, AppInfoNamesTheVersionAndTheSaveFolders) {
    auto info = app_.boundMethods().at("GetAppInfo")(shell::Json::array());
    ASSERT_TRUE(info.ok());
    EXPECT_FALSE((*info)["version"].get<std::string>().empty());
    EXPECT_EQ((*info)["pdfFolder"], (toolFolder() / "pdf").string());
    EXPECT_EQ((*info)["xlsxFolder"], (toolFolder() / "xlsx").string());
}

TEST(SaveNames, CopiesAreNumberedBeforeTheExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"电子发票合并打印-2026-01-01.pdf", "电子发票合并打印-2026-01-01 (2).pdf"},
        {"a.tar.gz", "a.tar (2).gz"},
        {"README", "README (2)"},
        {".hidden", ".hidden (2)"},
    };
    for (const auto& [name, second] : cases) {
        EXPECT_EQ(app::numberedName(name, 1), name);
        EXPECT_EQ(app::numberedName(name, 2), second);
    }
    EXPECT_EQ(app::numberedName("x.pdf", 10), "x (10).pdf");
}

TEST_F(FileMethodsTest, FileNameMustBePlain) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"", "保存文件失败: 文件名为空"},
        {".", "保存文件失败: 文件名不合法: ."},
        {"..", "保存文件失败: 文件名不合法: .."},
        {"../escape.pdf", "保存文件失败: 文件名不合法: ../escape.pdf"},
        {"sub/inner.pdf", "保存文件失败: 文件名不合法: sub/inner.pdf"},
        {"/etc/x.pdf", "保存文件失败: 文件名不合法: /etc/x.pdf"},
        {"back\\slash.pdf", "保存文件失败: 文件名不合法: back\\slash.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = app_.SaveGeneratedFile(c.name, "x", "guarded");
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message(), c.expected);
    }
    // Refused before anything is made: not even the directory.
    EXPECT_FALSE(fs::exists(toolFolder() / "guarded"));
    EXPECT_TRUE(ctx_.revealed.empty());
}

TEST_F(FileMethodsTest, SaveFailures) {
    fs::create_directories(toolFolder());
    ovtest::writeFileBytes(toolFolder() / "plain", "a file, not a folder");
    auto noDir = app_.SaveGeneratedFile("a.pdf", "x", "plain/sub");
    ASSERT_FALSE(noDir.ok());
    EXPECT_EQ(noDir.error().message(), "创建保存目录失败: " + ovtest::systemText("路径中有一段不是文件夹", "mkdir", (toolFolder() / "plain").string(), "Not a directory"));
    EXPECT_TRUE(ctx_.revealed.empty());
}

TEST_F(FileMethodsTest, SaveThroughTheBoundMethodTableDecodesBase64) {
    auto methods = app_.boundMethods();
    auto result = methods.at("SaveGeneratedFile")(shell::Json::array({"a.pdf", auth::encodeBase64(std::string("\x00\xFF pdf", 6)), "pdf"}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, shell::Json((toolFolder() / "pdf" / "a.pdf").string()));
    EXPECT_EQ(ovtest::readFileBytes(toolFolder() / "pdf" / "a.pdf"), std::string("\x00\xFF pdf", 6));
}

}  // namespace
