// Reading invoice files and folders (APIClient::LoadInvoiceFiles).
#include <filesystem>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/source_locator.h"
#include "clientlib/invoice_files_fixture.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;
using auth::InvoiceFileData;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

using ovtest::InvoiceFilesTest;
using ovtest::Record;
using ovtest::Skip;

TEST_F(InvoiceFilesTest, FolderGivesAcceptedFilesInByteOrderWithoutEnteringSubFolders) {
    put("drop/b.txt", "text");
    put("drop/c.jpeg", "jpeg bytes");
    put("drop/a.PDF", "%PDF-1.7");
    put("drop/sub/d.pdf", "inner");
    put("drop/Z.png", "png");  // upper case sorts before lower case in byte order
    put("drop/e.ofd", "PK ofd");
    // What is not taken is named with why: the folders inside first.
    EXPECT_THAT(load({(tmp_.path() / "drop").string()}),
                ElementsAre(Skip("sub", "文件夹内的文件夹不读取"), Record("Z.png", "image/png", "png"),
                            Record("a.PDF", "application/pdf", "%PDF-1.7"), Skip("b.txt", "不支持的文件类型"),
                            Record("c.jpeg", "image/jpeg", "jpeg bytes"), Record("e.ofd", "application/ofd", "PK ofd")));
}

TEST_F(InvoiceFilesTest, NamedFilesByExtension) {
    struct Case {
        std::string name;
        bool accepted;
        std::string mime;
    };
    const Case cases[] = {
        {"x.pdf", true, "application/pdf"}, {"x.PNG", true, "image/png"},   {"x.jpg", true, "image/jpeg"},
        {"x.JpEg", true, "image/jpeg"},     {".pdf", true, "application/pdf"}, {"scan.tiff", false, ""},
        {"pdf", false, ""},                 {"x.pdf.txt", false, ""},       {"x.txt.pdf", true, "application/pdf"},
        {"x.ofd", true, "application/ofd"}, {"X.OFD", true, "application/ofd"}, {"x.ofd.rar", false, ""},
        {"x.xml", true, "application/xml"}, {"X.XML", true, "application/xml"}, {"x.xml.bak", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = put("named/" + c.name, "bytes of " + c.name);
        auto files = load({path});
        if (c.accepted) {
            EXPECT_THAT(files, ElementsAre(Record(c.name, c.mime, "bytes of " + c.name)));
        } else {
            EXPECT_THAT(files, ElementsAre(Skip(c.name, "不支持的文件类型")));
        }
    }
}

TEST_F(InvoiceFilesTest, PathsAreTrimmedAndBlankPathsSkipped) {
    std::string path = put("a b/发票 1.pdf", "1");
    EXPECT_THAT(load({"  ", " \t" + path + " \n", ""}), ElementsAre(Record("发票 1.pdf", "application/pdf", "1")));
}

TEST_F(InvoiceFilesTest, AnEmptyFileIsNamedNotTaken) {
    std::string path = put("empty.png", "");
    put("drop/empty.pdf", "");
    for (bool withContent : {true, false}) {
        auto files = client_.LoadInvoiceFiles({path, (tmp_.path() / "drop").string()}, withContent);
        ASSERT_TRUE(files.ok()) << files.error().message();
        EXPECT_THAT(*files, ElementsAre(Skip("empty.png", "空文件"), Skip("empty.pdf", "空文件")));
    }
}

TEST_F(InvoiceFilesTest, ContentIsStandardBase64WithoutLineBreaks) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 256);
    auto files = load({put("bin.pdf", bytes)});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Content.find('\n'), std::string::npos);
    auto back = auth::decodeBase64(files[0].Content);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
}

TEST_F(InvoiceFilesTest, AMissingPathIsNamedAndTheRestComes) {
    std::string good = put("good.pdf", "ok");
    std::string missing = (tmp_.path() / "missing.pdf").string();
    EXPECT_THAT(load({missing, good}), ElementsAre(Skip("missing.pdf", "文件不存在"), Record("good.pdf", "application/pdf", "ok")));
}

TEST_F(InvoiceFilesTest, FilesOverTheirKindsLimitAreFailedRecordsNamedOrInFolders) {
    // Sparse: long on no disk. The size is refused before a byte is read,
    // so the test needs no memory either.
    // `pageByPage`: a PDF the page could still import a part at a time
    // (the record says so where it is read without content).
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* error;
        bool pageByPage;
    };
    const Case cases[] = {
        {"big.pdf", std::uint64_t{3} << 30, "文件过大（256 MB）：发票文件通常小于 10 MB", false},
        {"over.pdf", (std::uint64_t{256} << 20) + 1, "文件过大（256 MB）：发票文件通常小于 10 MB", true},
        {"big.ofd", (std::uint64_t{64} << 20) + 1, "文件过大（64 MB）：发票文件通常小于 10 MB", false},
        {"big.jpg", std::uint64_t{1} << 30, "文件过大（64 MB）：发票文件通常小于 10 MB", false},
        {"big.xml", (std::uint64_t{16} << 20) + 1, "文件过大（16 MB）：发票文件通常小于 10 MB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "drop-" + std::string(c.name);
        std::string big = put(folder + "/" + c.name, "");
        fs::resize_file(big, c.size);
        put(folder + "/small.pdf", "small");
        for (bool withContent : {false, true}) {
            auto named = client_.LoadInvoiceFiles({big}, withContent);
            ASSERT_TRUE(named.ok()) << named.error().message();
            ASSERT_EQ(named->size(), 1u);
            EXPECT_EQ((*named)[0].Name, c.name);
            EXPECT_EQ((*named)[0].Error, c.error);
            EXPECT_TRUE((*named)[0].Source.empty());
            EXPECT_EQ((*named)[0].TooLarge, c.pageByPage && !withContent ? c.size : 0u);
            EXPECT_EQ(auth::toJson((*named)[0]).contains("tooLarge"), c.pageByPage && !withContent);
            auto inFolder = client_.LoadInvoiceFiles({(tmp_.path() / folder).string()}, withContent);
            ASSERT_TRUE(inFolder.ok()) << inFolder.error().message();
            ASSERT_EQ(inFolder->size(), 2u);
            EXPECT_EQ((*inFolder)[0].Error, c.error);
            EXPECT_EQ((*inFolder)[1].Name, "small.pdf");
            EXPECT_EQ((*inFolder)[1].Error, "");
        }
    }
}

TEST_F(InvoiceFilesTest, APdfOverItsLimitIsReadWhenAskedToImportItAnyway) {
    std::string big = put("drop/over.pdf", "%PDF-1.7\n");
    fs::resize_file(big, (std::uint64_t{256} << 20) + 1);
    std::string ofd = put("drop/over.ofd", "");
    fs::resize_file(ofd, (std::uint64_t{64} << 20) + 1);
    auto first = client_.LoadInvoiceFiles({big}, false);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(auth::toJson((*first)[0])["tooLarge"]["path"], big);

    auto anyway = client_.LoadInvoiceFiles({big, ofd}, false, true);
    ASSERT_TRUE(anyway.ok()) << anyway.error().message();
    ASSERT_EQ(anyway->size(), 2u);
    EXPECT_EQ((*anyway)[0].Error, "");
    EXPECT_EQ((*anyway)[0].Source.path, big);
    EXPECT_FALSE((*anyway)[0].Source.empty());
    // Decoded whole: its limit holds however it is asked for.
    EXPECT_EQ((*anyway)[1].Error, "文件过大（64 MB）：发票文件通常小于 10 MB");
    EXPECT_EQ((*anyway)[1].TooLarge, 0u);
    // With content the base64 would cross whole: the limit holds too.
    auto withContent = client_.LoadInvoiceFiles({big}, true, true);
    ASSERT_TRUE(withContent.ok());
    EXPECT_EQ((*withContent)[0].Error, "文件过大（256 MB）：发票文件通常小于 10 MB");
}

TEST(ReadRegularFile, SizeLimit) {
    ovtest::TempDir tmp;
    const std::string file = (tmp.path() / "f").string();
    ovtest::writeFileBytes(file, "0123456789");
    struct Case {
        std::string path;
        std::uint64_t limit;
        std::string expected;  // content, or the error text
        bool ok;
    };
    const Case cases[] = {
        {file, 10, "0123456789", true},
        {file, 9, "文件过大（上限 9 字节）: " + file, false},
        {file, 0, "文件过大（上限 0 字节）: " + file, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        auto r = auth::readRegularFile(c.path, c.limit);
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(r.ok() ? *r : r.error().message(), c.expected);
    }
}

TEST_F(InvoiceFilesTest, ChineseNamesOfFilesAndFoldersComeAsUtf8) {
    // The names the system gives (wide on Windows) and the paths handed back
    // for reading are the same UTF-8 text.
    const std::string file = put("发票 2024/电子发票（一）.pdf", "%PDF-1.7");
    const std::string folder = auth::textOf(auth::pathOf(file).parent_path());
    for (const std::string& named : {folder, file}) {
        SCOPED_TRACE(named);
        auto files = load({named});
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].Name, "电子发票（一）.pdf");
        EXPECT_EQ(auth::pathOf(files[0].Source.path), auth::pathOf(file));  // either separator on Windows
        EXPECT_EQ(files[0].Content, auth::encodeBase64("%PDF-1.7"));
    }
}

TEST_F(InvoiceFilesTest, NoPathsOrAnEmptyFolderGiveAnEmptyList) {
    EXPECT_TRUE(load({}).empty());
    fs::create_directories(tmp_.path() / "empty");
    EXPECT_TRUE(load({(tmp_.path() / "empty").string()}).empty());
}

}  // namespace
