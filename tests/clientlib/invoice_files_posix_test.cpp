// Invoice files that only POSIX systems make (links to folders and devices,
// FIFOs, files in /proc, names that are not UTF-8), and a located file
// handed over as a descriptor.
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/source_locator.h"
#include "clientlib/invoice_files_fixture.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;
using auth::InvoiceFileData;
using ovtest::InvoiceFilesTest;
using ovtest::Record;
using ovtest::Skip;
using ::testing::ElementsAre;

TEST_F(InvoiceFilesTest, UnreadableFileInsideAFolderIsSkipped) {
    // A link to a folder passes the extension check but cannot be read as a file.
    fs::create_directories(tmp_.path() / "target");
    put("dir/ok.pdf", "ok");
    fs::create_directory_symlink(tmp_.path() / "target", tmp_.path() / "dir" / "link.pdf");

    EXPECT_THAT(load({(tmp_.path() / "dir").string()}),
                ElementsAre(Skip("link.pdf", "不是普通文件"), Record("ok.pdf", "application/pdf", "ok")));

    // Named directly, stat follows the link and finds a folder: listed (empty), not read.
    fs::create_directory_symlink(tmp_.path() / "target", tmp_.path() / "named.pdf");
    EXPECT_TRUE(load({(tmp_.path() / "named.pdf").string()}).empty());
}

TEST_F(InvoiceFilesTest, ANamedFileThatCannotBeReadIsNamedWithItsCause) {
    // /proc/self/mem opens but reading at offset 0 fails; a link gives it an accepted name.
    fs::path mem = tmp_.path() / "mem.pdf";
    fs::create_symlink("/proc/self/mem", mem);
    EXPECT_THAT(load({put("ok.pdf", "ok"), mem.string()}),
                ElementsAre(Record("ok.pdf", "application/pdf", "ok"), Skip("mem.pdf", "读写出错（磁盘或存储介质故障）")));
}

TEST_F(InvoiceFilesTest, AFolderThatCannotBeListedIsNamedWithItsCause) {
    fs::create_directories(tmp_.path() / "shut");
    fs::permissions(tmp_.path() / "shut", fs::perms::none);
    // Root reads a folder whatever its permissions: then it is listed (empty).
    const bool asRoot = ::geteuid() == 0;
    auto files = load({(tmp_.path() / "shut").string() + "/"});
    fs::permissions(tmp_.path() / "shut", fs::perms::owner_all);
    if (asRoot) EXPECT_TRUE(files.empty());
    else EXPECT_THAT(files, ElementsAre(Skip("shut", "文件夹无法读取：没有访问权限")));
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
    EXPECT_THAT(*r, ElementsAre(Skip("a.pdf", "不是普通文件"), Skip("b.png", "不是普通文件"), Record("c.pdf", "application/pdf", "real")));
}

TEST_F(InvoiceFilesTest, NamedPathsThatAreNotRegularFilesAreNamedNotTaken) {
    fs::path fifo = tmp_.path() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::path device = tmp_.path() / "device.jpg";
    fs::create_symlink("/dev/null", device);
    for (const fs::path& p : {fifo, device}) {
        SCOPED_TRACE(p.string());
        auto r = loadNotWaitingOn(client_, {put("ok.pdf", "ok"), p.string()}, fifo);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_THAT(*r, ElementsAre(Record("ok.pdf", "application/pdf", "ok"), Skip(p.filename().string(), "不是普通文件")));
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

TEST_F(InvoiceFilesTest, NamesThatAreNotUtf8AreKeptAsTheirBytesAndShownDecoded) {
    // GBK file and folder names on disk, as unpacked on Linux from an archive
    // made on Chinese Windows; a name that is neither UTF-8 nor GBK is shown
    // with its bytes escaped. (Windows paths are always Unicode.)
    const std::string folderName = "\xb7\xa2\xc6\xb1";  // "发票"
    const fs::path folder = tmp_.path() / folderName;
    fs::create_directories(folder);
    ovtest::writeFileBytes(folder / (folderName + ".pdf"), "%PDF gbk");
    ovtest::writeFileBytes(folder / "caf\xe9.png", "png latin");
    auto files = load({folder.string()});
    ASSERT_THAT(files, ElementsAre(Record("caf\\xE9.png", "image/png", "png latin"), Record("发票.pdf", "application/pdf", "%PDF gbk")));
    for (const auto& file : files) {
        const auth::Json kept = auth::toJson(file.Source);
        // JSON text holds the names as shown, beside their bytes.
        EXPECT_EQ(kept.dump().find('\xb7'), std::string::npos) << kept.dump();
        EXPECT_TRUE(kept.contains("pathBytes"));
        auto stored = auth::sourceLocatorFromJson(auth::Json::parse(kept.dump()));
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(*stored, file.Source);
        EXPECT_TRUE(auth::readLocated(*stored).ok());
    }
    EXPECT_EQ(auth::toJson(files[1].Source)["path"], (tmp_.path() / "发票" / "发票.pdf").string());
    fs::remove(folder / "caf\xe9.png");
    auto gone = auth::readLocated(files[0].Source);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message(), "文件已不存在: " + (tmp_.path() / "发票" / "caf\\xE9.png").string());
    // Kept bytes that are no name are refused, as any damaged record.
    auth::Json bad = auth::toJson(files[1].Source);
    bad["pathBytes"] = "not base64!";
    EXPECT_FALSE(auth::sourceLocatorFromJson(bad).ok());
}

TEST(ReadRegularFile, SizeLimitHoldsWhileReadingAFileThatReportsNoSize) {
    // Files in /proc report no size: the limit holds while reading too.
    auto r = auth::readRegularFile("/proc/self/status", 16);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "文件过大（上限 16 字节）: /proc/self/status");
}

}  // namespace
