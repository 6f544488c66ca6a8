// Reading invoice files and folders (APIClient::LoadInvoiceFiles).
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/source_locator.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;
using auth::InvoiceFileData;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

class InvoiceFilesTest : public ::testing::Test {
protected:
    auth::APIClient client_{auth::ClientConfig{}};
    ovtest::TempDir tmp_;

    std::string put(const std::string& rel, const std::string& bytes) {
        fs::path p = tmp_.path() / rel;
        fs::create_directories(p.parent_path());
        ovtest::writeFileBytes(p, bytes);
        return p.string();
    }
    std::vector<InvoiceFileData> load(const std::vector<std::string>& paths) {
        auto r = client_.LoadInvoiceFiles(paths);
        EXPECT_TRUE(r.ok()) << r.error().message();
        return r.ok() ? *r : std::vector<InvoiceFileData>{};
    }
};

auto Record(const std::string& name, const std::string& mime, const std::string& bytes) {
    return ::testing::AllOf(Field(&InvoiceFileData::Name, name), Field(&InvoiceFileData::MimeType, mime),
                            Field(&InvoiceFileData::Content, auth::encodeBase64(bytes)));
}

TEST_F(InvoiceFilesTest, FolderGivesAcceptedFilesInByteOrderWithoutEnteringSubFolders) {
    put("drop/b.txt", "text");
    put("drop/c.jpeg", "jpeg bytes");
    put("drop/a.PDF", "%PDF-1.7");
    put("drop/sub/d.pdf", "inner");
    put("drop/Z.png", "png");  // upper case sorts before lower case in byte order
    put("drop/e.ofd", "PK ofd");
    EXPECT_THAT(load({(tmp_.path() / "drop").string()}),
                ElementsAre(Record("Z.png", "image/png", "png"), Record("a.PDF", "application/pdf", "%PDF-1.7"),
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
            EXPECT_TRUE(files.empty());
        }
    }
}

TEST_F(InvoiceFilesTest, PathsAreTrimmedAndBlankPathsSkipped) {
    std::string path = put("a b/发票 1.pdf", "1");
    EXPECT_THAT(load({"  ", " \t" + path + " \n", ""}), ElementsAre(Record("发票 1.pdf", "application/pdf", "1")));
}

TEST_F(InvoiceFilesTest, EmptyFileGivesEmptyContent) {
    std::string path = put("empty.png", "");
    auto files = load({path});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Content, "");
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

TEST_F(InvoiceFilesTest, OneMissingPathFailsTheWholeCall) {
    std::string good = put("good.pdf", "ok");
    std::string missing = (tmp_.path() / "missing.pdf").string();
    auto r = client_.LoadInvoiceFiles({good, missing});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "读取文件信息失败: stat " + missing + ": No such file or directory");
}

TEST_F(InvoiceFilesTest, UnreadableFileInsideAFolderIsSkipped) {
    // A link to a folder passes the extension check but cannot be read as a file.
    fs::create_directories(tmp_.path() / "target");
    put("dir/ok.pdf", "ok");
    fs::create_directory_symlink(tmp_.path() / "target", tmp_.path() / "dir" / "link.pdf");

    EXPECT_THAT(load({(tmp_.path() / "dir").string()}), ElementsAre(Record("ok.pdf", "application/pdf", "ok")));

    // Named directly, stat follows the link and finds a folder: listed (empty), not read.
    fs::create_directory_symlink(tmp_.path() / "target", tmp_.path() / "named.pdf");
    EXPECT_TRUE(load({(tmp_.path() / "named.pdf").string()}).empty());
}

TEST_F(InvoiceFilesTest, NamedFileThatCannotBeReadFailsTheWholeCall) {
    // /proc/self/mem opens but reading at offset 0 fails; a link gives it an accepted name.
    fs::path mem = tmp_.path() / "mem.pdf";
    fs::create_symlink("/proc/self/mem", mem);
    auto r = client_.LoadInvoiceFiles({put("ok.pdf", "ok"), mem.string()});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "读取文件失败: read " + mem.string() + ": Input/output error");
}

// Runs a load that must not wait on a FIFO. Should it wait all the same, a
// writer is opened and closed after a generous ceiling, which ends the wait
// with end of file, so the failure shows as a wrong result instead of a hang.
ov::Result<std::vector<InvoiceFileData>> loadNotWaitingOn(auth::APIClient& client, const std::vector<std::string>& paths,
                                                         const fs::path& fifo) {
    auto pending = std::async(std::launch::async, [&] { return client.LoadInvoiceFiles(paths); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the load waits for a writer of " << fifo;
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    }
    return pending.get();
}

TEST_F(InvoiceFilesTest, EntriesThatAreNotRegularFilesAreSkippedInFolders) {
    fs::create_directories(tmp_.path() / "drop");
    fs::path fifo = tmp_.path() / "drop" / "a.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/null", tmp_.path() / "drop" / "b.png");  // a device under an accepted name
    put("drop/c.pdf", "real");
    auto r = loadNotWaitingOn(client_, {(tmp_.path() / "drop").string()}, fifo);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_THAT(*r, ElementsAre(Record("c.pdf", "application/pdf", "real")));
}

TEST_F(InvoiceFilesTest, NamedPathsThatAreNotRegularFilesFailTheWholeCall) {
    fs::path fifo = tmp_.path() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::path device = tmp_.path() / "device.jpg";
    fs::create_symlink("/dev/null", device);
    for (const fs::path& p : {fifo, device}) {
        SCOPED_TRACE(p.string());
        auto r = loadNotWaitingOn(client_, {put("ok.pdf", "ok"), p.string()}, fifo);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "读取文件失败: open " + p.string() + ": 不是普通文件");
    }
}

TEST_F(InvoiceFilesTest, FilesOverTheirKindsLimitAreFailedRecordsNamedOrInFolders) {
    // Sparse: long on no disk. The size is refused before a byte is read,
    // so the test needs no memory either.
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* error;
    };
    const Case cases[] = {
        {"big.pdf", std::uint64_t{3} << 30, "文件过大（256 MB）：发票文件通常小于 10 MB"},
        {"over.pdf", (std::uint64_t{256} << 20) + 1, "文件过大（256 MB）：发票文件通常小于 10 MB"},
        {"big.ofd", (std::uint64_t{64} << 20) + 1, "文件过大（64 MB）：发票文件通常小于 10 MB"},
        {"big.jpg", std::uint64_t{1} << 30, "文件过大（64 MB）：发票文件通常小于 10 MB"},
        {"big.xml", (std::uint64_t{16} << 20) + 1, "文件过大（16 MB）：发票文件通常小于 10 MB"},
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
            auto inFolder = client_.LoadInvoiceFiles({(tmp_.path() / folder).string()}, withContent);
            ASSERT_TRUE(inFolder.ok()) << inFolder.error().message();
            ASSERT_EQ(inFolder->size(), 2u);
            EXPECT_EQ((*inFolder)[0].Error, c.error);
            EXPECT_EQ((*inFolder)[1].Name, "small.pdf");
            EXPECT_EQ((*inFolder)[1].Error, "");
        }
    }
}

TEST_F(InvoiceFilesTest, AFileIsListedByItsDigestAndServedWholeAsADescriptorOrInParts) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
    const std::string path = put("long.pdf", bytes);
    auto listed = client_.LoadInvoiceFiles({path}, false);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    const auth::SourceLocator locator = (*listed)[0].Source;
    EXPECT_EQ(locator.sha256, auth::sha256Hex(bytes));

    auto whole = auth::readLocatedPart(locator, 0, 0);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    ASSERT_GE(whole->fd, 0);
    EXPECT_EQ(whole->total, bytes.size());
    std::string read(bytes.size() + 1, '\0');
    EXPECT_EQ(::read(whole->fd, read.data(), read.size()), static_cast<ssize_t>(bytes.size()));
    ::close(whole->fd);
    EXPECT_EQ(read.substr(0, bytes.size()), bytes);

    struct Case {
        std::uint64_t offset, length;
        std::string expected;
    };
    const Case cases[] = {
        {0, 10, bytes.substr(0, 10)},
        {65530, 20, bytes.substr(65530, 20)},  // across two pieces read
        {199990, 100, bytes.substr(199990)},   // cut at the end
        {150000, 0, bytes.substr(150000)},     // to the end
        {300000, 10, ""},                      // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        auto part = auth::readLocatedPart(locator, c.offset, c.length);
        ASSERT_TRUE(part.ok()) << part.error().message();
        EXPECT_EQ(part->fd, -1);
        EXPECT_EQ(part->bytes, c.expected);
        EXPECT_EQ(part->total, bytes.size());
        EXPECT_EQ(part->offset, std::min<std::uint64_t>(c.offset, bytes.size()));
    }

    // Checked once, a file still as it was is read in parts without hashing
    // it again; a write changes its stamp.
    auth::FileStamp stamp;
    ASSERT_TRUE(auth::readLocatedPart(locator, 0, 10, &stamp).ok());
    EXPECT_NE(stamp, auth::FileStamp{});
    auto again = auth::readLocatedPart(locator, 100, 5, &stamp);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->bytes, bytes.substr(100, 5));

    bytes[123456] = '!';
    put("long.pdf", bytes);
    EXPECT_EQ(auth::readLocatedPart(locator, 100, 5, &stamp).error().message(), "文件已改变: " + path);
    for (std::uint64_t offset : {0, 10}) {
        auto changed = auth::readLocatedPart(locator, offset, 10);
        ASSERT_FALSE(changed.ok());
        EXPECT_EQ(changed.error().message(), "文件已改变: " + path);
    }
    fs::remove(path);
    EXPECT_EQ(auth::readLocatedPart(locator, 0, 0).error().message(), "文件已不存在: " + path);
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
        {file, 9, "read " + file + ": 文件过大（上限 9 字节）", false},
        {file, 0, "read " + file + ": 文件过大（上限 0 字节）", false},
        // Files in /proc report no size: the limit holds while reading too.
        {"/proc/self/status", 16, "read /proc/self/status: 文件过大（上限 16 字节）", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        auto r = auth::readRegularFile(c.path, c.limit);
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(r.ok() ? *r : r.error().message(), c.expected);
    }
}

TEST_F(InvoiceFilesTest, NoPathsOrAnEmptyFolderGiveAnEmptyList) {
    EXPECT_TRUE(load({}).empty());
    fs::create_directories(tmp_.path() / "empty");
    EXPECT_TRUE(load({(tmp_.path() / "empty").string()}).empty());
}

}  // namespace
