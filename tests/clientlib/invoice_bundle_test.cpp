// Invoice bundles: ZIP archives read like folders (auth::readBundle and the
// bundle branch of APIClient::LoadInvoiceFiles). The archives are written
// here with libzip.
#include <filesystem>
#include <tuple>
#include <zip.h>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/invoice_bundle.h"
#include "clientlib/auth/source_locator.h"
#include "clientlib/auth/text.h"
#include "clientlib/loopback_support.h"

namespace {

namespace fs = std::filesystem;
using auth::InvoiceFileData;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct ZipItem {
    std::string name;  // stored as given (bytes), "…/" for a folder
    std::string bytes;
    bool store = false;  // no compression: the bytes stand in the archive as they are
};

void writeZip(const fs::path& path, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* za = zip_open(auth::textOf(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(za, nullptr) << code;
    for (const auto& item : items) {
        if (!item.name.empty() && item.name.back() == '/') {
            ASSERT_GE(zip_dir_add(za, item.name.substr(0, item.name.size() - 1).c_str(), ZIP_FL_ENC_GUESS), 0);
            continue;
        }
        zip_source_t* src = zip_source_buffer(za, item.bytes.data(), item.bytes.size(), 0);
        ASSERT_NE(src, nullptr);
        zip_int64_t index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_GUESS);
        ASSERT_GE(index, 0) << zip_strerror(za);
        if (item.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// "发票.ofd" as GBK bytes, as an archiver on Chinese Windows stores it.
const std::string kGbkName = "\xb7\xa2\xc6\xb1.ofd";

class InvoiceBundleTest : public ::testing::Test {
protected:
    auth::APIClient client_{auth::ClientConfig{}};
    ovtest::TempDir tmp_;

    fs::path zipAt(const std::string& rel, const std::vector<ZipItem>& items) {
        fs::path p = tmp_.path() / rel;
        fs::create_directories(p.parent_path());
        writeZip(p, items);
        return p;
    }
    std::vector<InvoiceFileData> load(const std::vector<std::string>& paths, bool withContent = true) {
        auto r = client_.LoadInvoiceFiles(paths, withContent);
        EXPECT_TRUE(r.ok()) << r.error().message();
        return r.ok() ? *r : std::vector<InvoiceFileData>{};
    }
};

auto Entry(const std::string& name, const std::string& mime, const std::string& bytes) {
    return AllOf(Field(&InvoiceFileData::Name, name), Field(&InvoiceFileData::MimeType, mime),
                 Field(&InvoiceFileData::Content, auth::encodeBase64(bytes)),
                 Field(&InvoiceFileData::Source, Field(&auth::SourceLocator::sha256, auth::sha256Hex(bytes))),
                 Field(&InvoiceFileData::Error, ""));
}

auto Failed(const std::string& name, const ::testing::Matcher<std::string>& error) {
    return AllOf(Field(&InvoiceFileData::Name, name), Field(&InvoiceFileData::Content, ""),
                 Field(&InvoiceFileData::Error, error));
}

TEST_F(InvoiceBundleTest, EntriesComeInArchiveOrderWithFoldersWalkedAndOnlyAcceptedKinds) {
    fs::path bundle = zipAt("in/bundle.zip", {
        {"z.pdf", "%PDF first"},
        {"发票/", ""},
        {"发票/a.xml", "<EInvoice/>"},
        {kGbkName, "PK ofd"},
        {"notes.txt", "skip"},
        {"sub\\deeper\\d.PNG", "png"},  // Windows separators
        {"__MACOSX/发票/._a.xml", "resource fork"},
        {"inner.zip", "PK nested"},
        {"b.jpeg", "jpeg"},
    });
    auto files = load({bundle.string()});
    // An entry of another kind is named as not taken, before the archive's
    // files.
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].Name, "notes.txt");
    EXPECT_EQ(files[0].Skipped, "不支持的文件类型");
    files.erase(files.begin());
    // An archive inside is not opened, and says so in its place.
    EXPECT_THAT(files, ElementsAre(Entry("z.pdf", "application/pdf", "%PDF first"),
                                   Entry("a.xml", "application/xml", "<EInvoice/>"),
                                   Entry("发票.ofd", "application/ofd", "PK ofd"),
                                   Entry("d.PNG", "image/png", "png"),
                                   AllOf(Failed("inner.zip", HasSubstr("压缩包内的压缩包不会打开，请先解压")),
                                         Field(&InvoiceFileData::MimeType, "application/zip")),
                                   Entry("b.jpeg", "image/jpeg", "jpeg")));
    // Each names the archive and its entry as stored, to be read again later,
    // and only as long as it holds the same bytes.
    ASSERT_EQ(files.size(), 6u);
    files.erase(files.begin() + 4);
    for (const auto& file : files) EXPECT_EQ(file.Source.path, bundle.string());
    EXPECT_EQ(files[1].Source.entry, "发票/a.xml");
    EXPECT_EQ(files[2].Source.entry, kGbkName);
    auto again = auth::readLocated(files[2].Source);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, "PK ofd");
    auto stored = auth::sourceLocatorFromJson(auth::toJson(files[1].Source));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, files[1].Source);
    auth::SourceLocator other = files[1].Source;
    other.sha256 = auth::sha256Hex("other bytes");
    auto changed = auth::readLocated(other);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message(), "文件已改变: " + bundle.string());
    auto missing = auth::readBundleEntry(bundle.string(), "nope.pdf");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "压缩包中没有 nope.pdf");
    // A part of an entry, the whole entry checked all the same.
    for (auto [offset, length, expected] : {std::tuple<std::uint64_t, std::uint64_t, std::string>{3, 2, "of"},
                                            {0, 0, "PK ofd"}, {4, 100, "fd"}, {9, 1, ""}}) {
        auto part = auth::readLocatedPart(files[2].Source, offset, length);
        ASSERT_TRUE(part.ok()) << part.error().message();
        EXPECT_EQ(part->bytes, expected);
        EXPECT_EQ(part->total, 6u);
        EXPECT_EQ(part->fd, -1);
    }
    EXPECT_EQ(auth::readLocatedPart(other, 0, 2).error().message(), "文件已改变: " + bundle.string());

    // Without content the same records come, hashed, with no base64.
    auto bare = load({bundle.string()}, false);
    ASSERT_EQ(bare.size(), 7u);
    EXPECT_EQ(bare[1].Content, "");
    EXPECT_EQ(bare[1].Source.sha256, auth::sha256Hex("%PDF first"));
}

TEST_F(InvoiceBundleTest, BundlesInAFolderTakeTheirPlaceInTheFoldersOrder) {
    fs::create_directories(tmp_.path() / "drop");
    ovtest::writeFileBytes(tmp_.path() / "drop" / "a.pdf", "a");
    zipAt("drop/b.zip", {{"b1.ofd", "b1"}, {"b2.xml", "b2"}});
    ovtest::writeFileBytes(tmp_.path() / "drop" / "c.png", "c");
    EXPECT_THAT(load({(tmp_.path() / "drop").string()}),
                ElementsAre(Entry("a.pdf", "application/pdf", "a"), Entry("b1.ofd", "application/ofd", "b1"),
                            Entry("b2.xml", "application/xml", "b2"), Entry("c.png", "image/png", "c")));
}

TEST_F(InvoiceBundleTest, ADamagedArchiveIsOneFailedRecordAndTheOtherFilesStillCome) {
    fs::path good = zipAt("good.zip", {{"a.pdf", "%PDF good", true}});
    const std::string bytes = ovtest::readFileBytes(good);

    struct Case {
        std::string name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not-a-zip.zip", "this is not an archive at all"},
        {"empty.zip", ""},
        {"cut.zip", bytes.substr(0, bytes.size() - 30)},  // the end of the central directory is gone
    };
    fs::path pdf = tmp_.path() / "plain.pdf";
    ovtest::writeFileBytes(pdf, "%PDF plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = tmp_.path() / c.name;
        ovtest::writeFileBytes(path, c.bytes);
        EXPECT_THAT(load({path.string(), pdf.string()}),
                    ElementsAre(Failed(c.name, StartsWith("读取压缩包失败: ")), Entry("plain.pdf", "application/pdf", "%PDF plain")));
    }
}

TEST_F(InvoiceBundleTest, AnEntryWhoseDataIsDamagedFailsAloneWithItsCause) {
    fs::path path = zipAt("crc.zip", {{"a.pdf", "%PDF AAAAAAAAAAAAAAAA", true}, {"b.pdf", "%PDF b", true}});
    std::string bytes = ovtest::readFileBytes(path);
    auto at = bytes.find("AAAAAAAA");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'B';  // the stored data no longer matches its CRC
    ovtest::writeFileBytes(path, bytes);
    EXPECT_THAT(load({path.string()}), ElementsAre(Failed("a.pdf", StartsWith("读取压缩包条目失败: a.pdf: ")),
                                                  Entry("b.pdf", "application/pdf", "%PDF b")));
}

TEST_F(InvoiceBundleTest, LimitsOnEntriesEachEntryAndTheTotal) {
    const std::string big(1000, 'x');
    fs::path path = zipAt("limits.zip", {{"a.pdf", big}, {"b.pdf", "small"}, {"c.txt", "skipped"}});
    const auto accepted = [](const std::string& name) { return name.ends_with(".pdf"); };

    auth::BundleLimits limits;
    limits.maxEntries = 2;
    auto tooMany = auth::readBundle(path.string(), accepted, limits);
    ASSERT_FALSE(tooMany.ok());
    EXPECT_EQ(tooMany.error().message(), "条目过多: 3 个（上限 2 个）");

    limits = {};
    limits.maxEntryBytes = 999;
    auto oneTooLarge = auth::readBundle(path.string(), accepted, limits);
    ASSERT_TRUE(oneTooLarge.ok()) << oneTooLarge.error().message();
    ASSERT_EQ(oneTooLarge->size(), 2u);
    EXPECT_EQ((*oneTooLarge)[0].error, "文件过大: 1000 字节（上限 999 字节）");
    EXPECT_EQ((*oneTooLarge)[0].bytes, "");
    EXPECT_EQ((*oneTooLarge)[1].bytes, "small");

    limits = {};
    limits.maxTotalBytes = 1004;
    auto total = auth::readBundle(path.string(), accepted, limits);
    ASSERT_FALSE(total.ok());
    EXPECT_EQ(total.error().message(), "解压后过大: 超过 1004 字节");

    // The skipped entry does not count against the total.
    limits.maxTotalBytes = 1005;
    EXPECT_TRUE(auth::readBundle(path.string(), accepted, limits).ok());
}

// A seeded run of damaged archives: each is read, or refused with a cause,
// as a whole or entry by entry; none is trusted past what libzip checked.
TEST_F(InvoiceBundleTest, ASeededRunOfDamagedArchivesIsReadOrRefusedWithACause) {
    fs::path good = zipAt("good.zip", {{"a.pdf", std::string(300, 'a')}, {"sub/b.xml", "<EInvoice>b</EInvoice>", true},
                                       {"c.txt", "skipped"}});
    const std::string base = ovtest::readFileBytes(good);
    std::uint32_t seed = 20241205;
    const auto random = [&seed] {  // xorshift32
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const auto accepted = [](const std::string& name) { return !name.ends_with(".txt"); };
    int whole = 0, refused = 0, entryFailures = 0;
    for (int run = 0; run < 300; ++run) {
        std::string bytes = base;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < edits; ++k) bytes[random() % bytes.size()] = static_cast<char>(random() & 0xff);
        const fs::path path = tmp_.path() / "fuzz.zip";
        ovtest::writeFileBytes(path, bytes);
        auto entries = auth::readBundle(path.string(), accepted);
        if (!entries) {
            EXPECT_FALSE(entries.error().message().empty()) << "run " << run;
            ++refused;
            continue;
        }
        ++whole;
        for (const auto& entry : *entries) {
            if (!entry.error.empty()) {
                EXPECT_TRUE(entry.bytes.empty()) << "run " << run;
                ++entryFailures;
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(whole, 0);
    RecordProperty("refused", refused);
    RecordProperty("entryFailures", entryFailures);
}

// Archives as other writers make them, written byte by byte: the tax
// platform's downloads (Java's ZipOutputStream: data descriptors, sizes left
// out of the local headers), Explorer on Chinese Windows (GBK names, no
// UTF-8 flag), 7-Zip (GBK names with a UTF-8 copy in an extra field), and
// UTF-8 names without their flag. Entries are stored, so the bytes stand in
// the archive as they are.
struct RawEntry {
    std::string name;  // as stored
    std::string bytes;
    std::uint16_t flags = 0;
    bool descriptor = false;           // sizes and CRC after the data, zero in the local header
    bool descriptorSignature = true;   // the descriptor starts with its optional signature
    std::string extra;                 // the extra field, in both headers
};

std::uint32_t crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(std::string& out, std::uint32_t n) {
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t n) {
    put16(out, n & 0xffff);
    put16(out, n >> 16);
}

std::string rawZip(const std::vector<RawEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32Of(e.bytes);
        const auto size = static_cast<std::uint32_t>(e.bytes.size());
        const std::uint16_t flags = e.flags | (e.descriptor ? 0x0008 : 0);
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, 0);       // stored
        put16(out, 0x6000);  // 12:00
        put16(out, 0x5985);  // 2024-12-05
        put32(out, e.descriptor ? 0 : crc);
        put32(out, e.descriptor ? 0 : size);
        put32(out, e.descriptor ? 0 : size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(e.extra.size()));
        out += e.name;
        out += e.extra;
        out += e.bytes;
        if (e.descriptor) {
            if (e.descriptorSignature) put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, size);
            put32(out, size);
        }
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, 0);
        put16(central, 0x6000);
        put16(central, 0x5985);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, static_cast<std::uint32_t>(e.extra.size()));
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, e.name.ends_with("/") ? 0x10 : 0);
        put32(central, offset);
        central += e.name;
        central += e.extra;
    }
    const auto at = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

// Info-ZIP's Unicode path field: the name as UTF-8 beside a stored name in
// another encoding.
std::string unicodePathExtra(const std::string& stored, const std::string& utf8) {
    std::string data;
    data += static_cast<char>(1);
    put32(data, crc32Of(stored));
    data += utf8;
    std::string extra;
    put16(extra, 0x7075);
    put16(extra, static_cast<std::uint32_t>(data.size()));
    return extra + data;
}

TEST_F(InvoiceBundleTest, ArchivesAsOtherWritersMakeThem) {
    const std::string folder = "dzfp_24320000000489101796_20241205";
    const std::string gbkFolder = "\xb7\xa2\xc6\xb1";  // 发票
    const std::string pdf = "%PDF-1.7 invoice", ofd = "PK ofd", xml = "<EInvoice/>";
    struct Case {
        std::string label;
        std::vector<RawEntry> entries;
        std::string folder;  // the decoded folder the entries stand in
    };
    const std::uint16_t utf8Flag = 0x0800;
    const Case cases[] = {
        {"Java, data descriptors with their signature, in the archive's own folder",
         {{folder + "/", "", utf8Flag, true},
          {folder + "/" + folder + ".pdf", pdf, utf8Flag, true},
          {folder + "/" + folder + ".ofd", ofd, utf8Flag, true},
          {folder + "/" + folder + ".xml", xml, utf8Flag, true}},
         folder + "/" + folder},
        {"data descriptors without their signature",
         {{"a.pdf", pdf, 0, true, false}, {"a.ofd", ofd, 0, true, false}, {"a.xml", xml, 0, true, false}},
         "a"},
        {"GBK names without the UTF-8 flag",
         {{gbkFolder + "/", ""}, {gbkFolder + "/a.pdf", pdf}, {gbkFolder + "/a.ofd", ofd}, {gbkFolder + "/a.xml", xml}},
         "发票/a"},
        {"GBK names with a UTF-8 copy in an extra field",
         {{gbkFolder + "/a.pdf", pdf, 0, false, true, unicodePathExtra(gbkFolder + "/a.pdf", "发票/a.pdf")},
          {gbkFolder + "/a.ofd", ofd, 0, false, true, unicodePathExtra(gbkFolder + "/a.ofd", "发票/a.ofd")},
          {gbkFolder + "/a.xml", xml, 0, false, true, unicodePathExtra(gbkFolder + "/a.xml", "发票/a.xml")}},
         "发票/a"},
        {"UTF-8 names without their flag",
         {{"发票/a.pdf", pdf}, {"发票/a.ofd", ofd}, {"发票/a.xml", xml}},
         "发票/a"},
    };
    const auto accepted = [](const std::string& name) { return !name.ends_with("/"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = tmp_.path() / "writer.zip";
        ovtest::writeFileBytes(path, rawZip(c.entries));
        auto entries = auth::readBundle(path.string(), accepted);
        ASSERT_TRUE(entries.ok()) << entries.error().message();
        ASSERT_EQ(entries->size(), 3u);
        const std::string ends[] = {".pdf", ".ofd", ".xml"};
        const std::string bytes[] = {pdf, ofd, xml};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ((*entries)[i].path, c.folder + ends[i]);
            EXPECT_EQ((*entries)[i].bytes, bytes[i]);
            EXPECT_EQ((*entries)[i].error, "");
            auto again = auth::readBundleEntry(path.string(), (*entries)[i].rawName);
            ASSERT_TRUE(again.ok()) << again.error().message();
            EXPECT_EQ(*again, bytes[i]);
        }
        // Through the host's call: records named by the entry's own name.
        auto files = load({path.string()});
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files[2].Name, auth::bundleBaseName(c.folder) + ".xml");
        EXPECT_EQ(files[2].MimeType, "application/xml");
    }
}

TEST_F(InvoiceBundleTest, TwoEntriesOfOneNameEachGetTheirRowTheSecondNamedApart) {
    // libzip writes no two entries of one name, so the second is written
    // under a name of the same length and renamed in the bytes (local and
    // central headers alike; the CRCs cover the data, not the names).
    const fs::path bundle = zipAt("dup.zip", {{"发票/a.pdf", "%PDF one"}, {"b.pdf", "%PDF b"}, {"发票/X.pdf", "%PDF two"}, {"发票/X.pdf.xml", "<x/>"}});
    std::string bytes = ovtest::readFileBytes(bundle);
    for (std::size_t at = 0; (at = bytes.find("X.pdf", at)) != std::string::npos;) bytes.replace(at, 1, "a");
    ovtest::writeFileBytes(bundle, bytes);
    {
        // The archive as libzip's consistency check sees it.
        int code = 0;
        EXPECT_EQ(zip_open(auth::textOf(bundle).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), nullptr);
        EXPECT_EQ(code, ZIP_ER_EXISTS);
    }
    auto files = load({auth::textOf(bundle)});
    EXPECT_THAT(files, ElementsAre(Entry("a.pdf", "application/pdf", "%PDF one"), Entry("b.pdf", "application/pdf", "%PDF b"),
                                   Entry("a (2).pdf", "application/pdf", "%PDF two"), Entry("a.pdf.xml", "application/xml", "<x/>")));
    ASSERT_EQ(files.size(), 4u);
    // Each is read again as itself, also from its kept form.
    EXPECT_EQ(files[0].Source.entry, files[2].Source.entry);
    for (std::size_t i : {0u, 2u}) {
        auto stored = auth::sourceLocatorFromJson(auth::toJson(files[i].Source));
        ASSERT_TRUE(stored.ok());
        auto again = auth::readLocated(*stored);
        ASSERT_TRUE(again.ok()) << again.error().message();
        EXPECT_EQ(*again, i == 0 ? "%PDF one" : "%PDF two");
    }
}

TEST(BundleNames, DecodedAsUtf8ElseGbk) {
    EXPECT_EQ(auth::decodeBundleName("发票/a.pdf"), "发票/a.pdf");
    EXPECT_EQ(auth::decodeBundleName(kGbkName), "发票.ofd");
    EXPECT_EQ(auth::decodeBundleName("dir\\x.pdf"), "dir/x.pdf");
    // Neither: the ASCII stays, every other byte is shown escaped.
    EXPECT_EQ(auth::decodeBundleName("a\xff\xfe.pdf"), "a\\xFF\\xFE.pdf");
    // File names and paths alike, each part of a path on its own.
    EXPECT_EQ(auth::readableName("/tmp/\xb7\xa2\xc6\xb1/caf\xe9.pdf"), "/tmp/发票/caf\\xE9.pdf");
    EXPECT_EQ(auth::readableName("/tmp/a.pdf"), "/tmp/a.pdf");
    EXPECT_EQ(auth::readableName(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_TRUE(auth::isUtf8Name("发票.pdf"));
    EXPECT_FALSE(auth::isUtf8Name("\xb7\xa2.pdf"));
    EXPECT_EQ(auth::bundleBaseName("发票/sub/b.xml"), "b.xml");
    EXPECT_EQ(auth::bundleBaseName("b.xml"), "b.xml");
}

TEST(BundleRecords, TheFailureCrossesAsErrorAndOnlyThen) {
    InvoiceFileData ok;
    ok.Name = "a.pdf";
    EXPECT_FALSE(auth::toJson(ok).contains("error"));
    InvoiceFileData failed;
    failed.Name = "b.zip";
    failed.Error = "读取压缩包失败: x";
    EXPECT_EQ(auth::toJson(failed).at("error"), "读取压缩包失败: x");
}

}  // namespace
