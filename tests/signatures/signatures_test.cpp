// Signature verification of invoice files: PDFs and OFD packages signed at
// test time with keys made here, each then altered, with the answer for
// each; hostile signature structures; and the shared real invoices and OFD
// packages, when ../shared/fixtures is present.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "signatures/der.h"
#include "signatures/ofd_signatures.h"
#include "signatures/verify.h"
#include "signatures/signed_fixtures.h"

namespace fs = std::filesystem;
using signatures::Verdict;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path sharedFixtures() { return fs::path(OV_SOURCE_DIR) / ".." / ".." / "shared" / "fixtures"; }

// The worktree sits two levels below the shared folder here, one level in a
// plain checkout beside it.
fs::path fixturesFolder(const char* name) {
    for (const auto& base : {fs::path(OV_SOURCE_DIR) / ".." / "shared" / "fixtures", sharedFixtures()})
        if (fs::exists(base / name)) return base / name;
    return {};
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string deepDer(int depth) {
    std::string out = sigtest::der(0x05, "");
    for (int i = 0; i < depth; ++i) out = sigtest::der(0x30, out);
    return out;
}

}  // namespace

TEST(PdfSignatureTest, EachSubFilterVerifiesWithTheCertificateItCarries) {
    for (auto how : {sigtest::PdfSigning::Detached, sigtest::PdfSigning::Sha1, sigtest::PdfSigning::RsaSha1}) {
        const auto result = signatures::verifyInvoiceFile(sigtest::signedPdf(how));
        ASSERT_EQ(result.signatures.size(), 1u) << sigtest::subFilterOf(how);
        EXPECT_EQ(result.status, "有效") << sigtest::subFilterOf(how);
        const auto& s = result.signatures[0];
        EXPECT_EQ(s.format, sigtest::subFilterOf(how));
        EXPECT_EQ(s.signer.subject, "测试开票单位");
        EXPECT_EQ(s.signer.issuer, "测试开票单位");
        EXPECT_EQ(s.signer.notBefore, "2020-01-01 08:00:00");
        EXPECT_EQ(s.signer.notAfter, "2040-01-01 08:00:00");
        EXPECT_EQ(s.signer.chain, "未验证证书链");
        // CMS carries its signing time (made now), the bare RSA signature only /M.
        if (how == sigtest::PdfSigning::RsaSha1) EXPECT_EQ(s.time, "2024-01-02 10:30:00");
        else EXPECT_FALSE(s.time.empty());
    }
}

TEST(PdfSignatureTest, ASignatureWrittenInsideItsFieldIsFound) {
    const auto result = signatures::verifyInvoiceFile(sigtest::signedPdf(sigtest::PdfSigning::Detached, nullptr, true));
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.status, "有效");
}

TEST(PdfSignatureTest, AlteredFilesAreToldApart) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> alter;
        Verdict verdict;
        std::string status;  // "" : only the verdict is compared
        std::string detail;
    };
    const std::string pageChanged = "BT /F1 12 Tf 20 50 Td (Total 900.00) Tj ET";
    const std::vector<Case> cases = {
        {"a byte in a signed range", [](const std::string& pdf) { return replaced(pdf, "Total 100.00", "Total 900.00"); },
         Verdict::Invalid, "", ""},
        {"an appended revision that changes the page content",
         [&](const std::string& pdf) {
             return sigtest::appendRevision(pdf, {{4, "<</Length " + std::to_string(pageChanged.size()) + ">>\nstream\n" + pageChanged + "\nendstream"}}, 7);
         },
         Verdict::Appended, "签名后有追加内容", "签名后改动了：页面内容（第 1 页）"},
        {"an appended revision that adds an annotation",
         [](const std::string& pdf) {
             return sigtest::appendRevision(pdf, {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R/Annots[5 0 R 7 0 R]>>"},
                                                  {7, "<</Type/Annot/Subtype/Text/Rect[10 10 30 30]/Contents(ok)>>"}}, 8);
         },
         Verdict::Appended, "签名后有追加内容", "签名后改动了：批注（第 1 页）、页面（第 1 页）"},
        {"an appended revision that changes nothing one can name",
         [](const std::string& pdf) { return sigtest::appendRevision(pdf, {{7, "<</Unused true>>"}}, 8); },
         Verdict::Appended, "签名后有追加内容", "签名后改动了：其他对象 1 个"},
        {"a line end and zero padding after the signed revision",
         [](const std::string& pdf) { return pdf + "\r\n" + std::string(8, '\0'); }, Verdict::Valid, "有效", ""},
    };
    for (auto how : {sigtest::PdfSigning::Detached, sigtest::PdfSigning::Sha1, sigtest::PdfSigning::RsaSha1}) {
        const std::string pdf = sigtest::signedPdf(how);
        for (const auto& c : cases) {
            const auto result = signatures::verifyInvoiceFile(c.alter(pdf));
            SCOPED_TRACE(std::string(sigtest::subFilterOf(how)) + ": " + c.what);
            EXPECT_EQ(result.verdict, c.verdict) << result.status;
            if (!c.status.empty()) EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.detail, c.detail);
            if (c.verdict == Verdict::Invalid) {
                const auto open = pdf.find("/Contents <") + 10;
                EXPECT_EQ(result.status, "无效：文件已被改动（字节 0–" + std::to_string(open) + "、" +
                                             std::to_string(open + 6002) + "–" + std::to_string(pdf.size()) + "）");
            }
        }
    }
}

TEST(PdfSignatureTest, HostileSignatureStructuresCannotBeVerified) {
    struct Case {
        const char* what;
        std::string contents;  // the signature value as placed in /Contents
        std::string status;
    };
    const std::vector<Case> cases = {
        {"nesting deeper than the bound", deepDer(40), "无法验证：签名数据格式不正确（嵌套过深（超过 24 层））"},
        {"a length past the data", std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9),
         "无法验证：签名数据格式不正确（长度超出数据（2147483647 字节））"},
        {"an indefinite length", std::string("\x30\x80\x02\x01\x01\x00\x00", 7), "无法验证：签名数据格式不正确（不定长编码）"},
        {"no signature at all", std::string(), "无法验证：签名数据为空"},
    };
    for (const auto& c : cases) {
        const auto result = signatures::verifyInvoiceFile(sigtest::signedPdf(sigtest::PdfSigning::Detached, &c.contents));
        EXPECT_EQ(result.status, c.status) << c.what;
    }
    // A range that leaves signed bytes out, and one past the file.
    std::string pdf = sigtest::signedPdf(sigtest::PdfSigning::Detached);
    const auto at = pdf.find("/ByteRange[0 ") + 13;
    std::string shorter = pdf;
    shorter.replace(at, 10, "0000000100");
    EXPECT_EQ(signatures::verifyInvoiceFile(shorter).status,
              "无法验证：签名范围有未签名的字节（100–" + std::to_string(pdf.find("/Contents <") + 10 + 6002) + "）");
    std::string past = pdf;
    past.replace(at, 10, "9999999999");
    EXPECT_EQ(signatures::verifyInvoiceFile(past).verdict, Verdict::Unverifiable);
}

TEST(PdfSignatureTest, AnUnsignedPdfSaysSo) {
    std::string pdf = "%PDF-1.4\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n";
    const std::size_t at = pdf.size();
    pdf += sigtest::xrefAndTrailer({9, 52}, at);
    EXPECT_EQ(signatures::verifyInvoiceFile(pdf).status, "无签名");
    EXPECT_EQ(signatures::verifyInvoiceFile("\x89PNG\r\n").status, "无签名");
}

TEST(OfdSignatureTest, SealsOfBothVersionsAndDigitalSignaturesVerify) {
    for (int version : {4, 1, 0}) {
        const auto result = signatures::verifyInvoiceFile(sigtest::zipOf(sigtest::sealOfd(sigtest::ofdParts(), version)));
        ASSERT_EQ(result.signatures.size(), 1u) << version;
        EXPECT_EQ(result.status, "有效") << version << ": " << result.signatures[0].cause;
        const auto& s = result.signatures[0];
        EXPECT_EQ(s.format, version ? "SES_Signature v" + std::to_string(version) : "PKCS#7 (GM/T 0010)");
        EXPECT_EQ(s.signer.subject, "测试税务局签章");
        EXPECT_EQ(s.time, "2024-01-02 10:30:00");
        // A digital signature has no seal of its own.
        EXPECT_EQ(s.sealName, version ? "测试发票专用章" : "");
        EXPECT_EQ(s.seal, version ? "有效" : "");
    }
}

TEST(OfdSignatureTest, AlteredPackagesAreToldApart) {
    struct Case {
        const char* what;
        std::function<void(sigtest::Files&)> alter;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"a page's content changed",
         [](sigtest::Files& f) { f["Doc_0/Pages/Page_0/Content.xml"] = replaced(f["Doc_0/Pages/Page_0/Content.xml"], "100.00", "900.00"); },
         "无效：文件已被改动（/Doc_0/Pages/Page_0/Content.xml）"},
        {"the invoice data changed",
         [](sigtest::Files& f) { f["Doc_0/Attachs/original_invoice.xml"] += " "; },
         "无效：文件已被改动（/Doc_0/Attachs/original_invoice.xml）"},
        {"a signed file removed", [](sigtest::Files& f) { f.erase("Doc_0/Document.xml"); },
         "无效：文件已被改动（/Doc_0/Document.xml 已不存在）"},
        {"a reference's digest changed",
         [](sigtest::Files& f) {
             auto& xml = f[sigtest::kSignatureXml];
             const auto at = xml.find("<ofd:CheckValue>") + 16;
             xml[at] = xml[at] == 'A' ? 'B' : 'A';
         },
         "无效：文件已被改动（/Doc_0/Signs/Sign_0/Signature.xml）"},
        {"the signature value changed",
         [](sigtest::Files& f) {
             auto& v = f[sigtest::kSignedValue];
             v[v.size() - 5] ^= 0x01;
         },
         "无效：文件已被改动（/Doc_0/Signs/Sign_0/SignedValue.dat）"},
        {"the signed value cut short",
         [](sigtest::Files& f) { f[sigtest::kSignedValue].resize(f[sigtest::kSignedValue].size() / 2); },
         ""},
        {"the signed value nested past the bound", [](sigtest::Files& f) { f[sigtest::kSignedValue] = deepDer(100); },
         "无法验证：签章数据格式不正确: 嵌套过深（超过 24 层）"},
        {"a huge length", [](sigtest::Files& f) { f[sigtest::kSignedValue] = std::string("\x30\x84\x10\x00\x00\x00\x30\x00", 8); },
         "无法验证：签章数据格式不正确: 长度超出数据（268435456 字节）"},
        {"the signed value missing", [](sigtest::Files& f) { f.erase(sigtest::kSignedValue); }, "无法验证：签名值文件不存在"},
        {"the signature list missing", [](sigtest::Files& f) { f.erase("Doc_0/Signs/Signatures.xml"); },
         "无法验证：签名列表不存在（/Doc_0/Signs/Signatures.xml）"},
        {"a DOCTYPE in Signature.xml",
         [](sigtest::Files& f) {
             f[sigtest::kSignatureXml] = replaced(f[sigtest::kSignatureXml], "?>", "?><!DOCTYPE x [<!ENTITY a \"b\">]>");
         },
         "无法验证：签名文件无法读取（XML 含有 DOCTYPE）"},
    };
    for (int version : {4, 1, 0}) {
        const auto sealed = sigtest::sealOfd(sigtest::ofdParts(), version);
        for (const auto& c : cases) {
            auto files = sealed;
            c.alter(files);
            const auto result = signatures::verifyInvoiceFile(sigtest::zipOf(files));
            SCOPED_TRACE("version " + std::to_string(version) + ": " + c.what);
            if (c.status.empty()) {
                EXPECT_EQ(result.verdict, Verdict::Unverifiable) << result.status;
                EXPECT_EQ(result.status.rfind("无法验证：签章数据格式不正确", 0), 0u) << result.status;
            } else {
                EXPECT_EQ(result.status, c.status);
            }
        }
    }
    EXPECT_EQ(signatures::verifyInvoiceFile(sigtest::zipOf(sigtest::ofdParts())).status,
              "无法验证：签名列表不存在（/Doc_0/Signs/Signatures.xml）");
    auto unsignedParts = sigtest::ofdParts();
    unsignedParts["OFD.xml"] = replaced(unsignedParts["OFD.xml"], "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>", "");
    EXPECT_EQ(signatures::verifyInvoiceFile(sigtest::zipOf(unsignedParts)).status, "无签名");
    EXPECT_EQ(signatures::verifyInvoiceFile(std::string("PK\x03\x04garbage", 11)).status.rfind("无法验证：OFD 文件无法读取", 0), 0u);
}

TEST(OfdSignatureTest, TextsFromTheFileCrossTheBridgeAsUtf8) {
    auto files = sigtest::sealOfd(sigtest::ofdParts(), 4);
    // A seal name that is not UTF-8, and a time that is not one.
    auto& value = files[sigtest::kSignedValue];
    value = replaced(value, "测试发票专用章", std::string(21, '\xff'));  // as many bytes, none of them UTF-8
    const auto result = signatures::verifyInvoiceFile(sigtest::zipOf(files));
    const std::string json = signatures::toJson(result).dump();
    EXPECT_NE(json.find("\"verdict\":\"invalid\""), std::string::npos) << json;  // the seal changed: its maker signature fails
    EXPECT_EQ(nlohmann::json::parse(json)["signatures"][0]["sealName"].get<std::string>().find('\xff'), std::string::npos);
}

TEST(OfdSignatureTest, ARootTheUserAddedChecksTheChain) {
    const auto dir = fs::temp_directory_path() / ("ov-sigroot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto roots = signatures::readRootCertificates(sigtest::sm2Key().certDer);
    ASSERT_TRUE(roots) << roots.error().message();
    EXPECT_EQ(roots->names, std::vector<std::string>{"测试税务局签章"});
    std::ofstream(dir / "roots.pem") << roots->pem;
    signatures::Options options{(dir / "roots.pem").string()};
    const auto ofd = sigtest::zipOf(sigtest::sealOfd(sigtest::ofdParts(), 4));
    EXPECT_EQ(signatures::verifyInvoiceFile(ofd, options).signatures.at(0).signer.chain, "证书链已验证");
    // Another root: the chain does not reach it.
    const auto other = signatures::readRootCertificates(sigtest::rsaKey().certDer);
    std::ofstream(dir / "roots.pem", std::ios::trunc) << other->pem;
    EXPECT_EQ(signatures::verifyInvoiceFile(ofd, options).signatures.at(0).signer.chain.rfind("证书链未通过：", 0), 0u);
    EXPECT_EQ(signatures::readRootCertificates("not a certificate").error().message(), "不是证书文件");
    // Signers' certificates issued by a root, SM2 and RSA: the chain reaches
    // the root that issued them and no other.
    for (bool sm2 : {true, false}) {
        const auto& root = sm2 ? sigtest::sm2Key() : sigtest::rsaKey();
        const auto& stranger = sm2 ? sigtest::rsaKey() : sigtest::sm2Key();
        const auto leaf = sigtest::issuedBy(root, sm2, "签名人");
        std::ofstream(dir / "roots.pem", std::ios::trunc) << signatures::readRootCertificates(root.certDer)->pem;
        EXPECT_EQ(signatures::describe(leaf.cert.get(), options).chain, "证书链已验证") << sm2;
        std::ofstream(dir / "roots.pem", std::ios::trunc) << signatures::readRootCertificates(stranger.certDer)->pem;
        EXPECT_EQ(signatures::describe(leaf.cert.get(), options).chain.rfind("证书链未通过：", 0), 0u) << sm2;
    }
    fs::remove_all(dir);
}

// The host checks one file per core at once, each on its own thread.
TEST(OfdSignatureTest, ChecksRunSideBySide) {
    const std::vector<std::string> files = {sigtest::zipOf(sigtest::sealOfd(sigtest::ofdParts(), 4)),
                                            sigtest::signedPdf(sigtest::PdfSigning::RsaSha1),
                                            sigtest::zipOf(sigtest::sealOfd(sigtest::ofdParts(), 0))};
    std::vector<std::string> statuses(12);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = signatures::verifyInvoiceFile(files[i % files.size()]).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, std::vector<std::string>(statuses.size(), "有效"));
}

TEST(DerReaderTest, BoundsComeBeforeTheWork) {
    signatures::der::Limits limits;
    limits.maxElements = 100;
    std::string many;
    for (int i = 0; i < 200; ++i) many += sigtest::der(0x05, "");
    EXPECT_EQ(signatures::der::parse(sigtest::der(0x30, many), limits).error().message(), "元素过多（超过 100 个）");
    limits.maxBytes = 10;
    EXPECT_EQ(signatures::der::parse(std::string(11, '\0'), limits).error().message(), "数据过大（11 字节，上限 10 字节）");
    EXPECT_EQ(signatures::der::parse(sigtest::der(0x30, "") + "x").error().message(), "结构后有多余数据");
    EXPECT_EQ(signatures::der::oidText(signatures::der::parse(sigtest::sm2WithSm3Oid()).value()), "1.2.156.10197.1.501");
}

// What pdfsig (poppler) and a reading of each file show: the two CMS
// invoices valid and covering the whole file, the thirteen with a bare RSA
// signature (which poppler leaves unverified) valid here, one of them
// (didi.pdf) updated after it was signed, and one invoice without a
// signature.
TEST(SharedFixtureSignatureTest, RealPdfInvoices) {
    const fs::path dir = fixturesFolder("real-invoices");
    if (dir.empty()) GTEST_SKIP() << "../shared/fixtures/real-invoices is absent: the real invoices are not checked";
    int rsa = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".pdf") continue;
        const std::string name = entry.path().filename().string();
        const auto result = signatures::verifyInvoiceFile(readFile(entry.path()));
        SCOPED_TRACE(name);
        if (name == "012001900211-61876678(1).pdf") {
            EXPECT_EQ(result.status, "无签名");
            continue;
        }
        ASSERT_EQ(result.signatures.size(), 1u);
        const auto& s = result.signatures[0];
        if (name == "012001900111_51142414.pdf" || name == "03702170021127209635.pdf") {
            EXPECT_EQ(s.format, "adbe.pkcs7.detached");
            EXPECT_EQ(result.status, "有效");
            EXPECT_EQ(s.signer.subject, name[0] == '0' && name[1] == '1' ? "天津京东达业贸易有限公司" : "黄岛区福烎屋潮汕鲜牛肉火锅");
            EXPECT_EQ(s.time, name[1] == '1' ? "2019-07-21 12:55:47" : "2018-10-22 09:15:22");
            continue;
        }
        EXPECT_EQ(s.format, "adbe.x509.rsa_sha1");
        ++rsa;
        if (name == "didi.pdf") {
            EXPECT_EQ(result.status, "签名后有追加内容");
            // Its later revision rewrote the page as it was and the document information.
            EXPECT_EQ(result.detail, "签名后文件有追加内容（只改动了文档信息）");
            EXPECT_EQ(s.signer.subject, "滴滴出行科技有限公司");
        } else {
            EXPECT_EQ(result.status, "有效");
            EXPECT_NE(s.signer.subject.find(name.substr(0, 18)), std::string::npos) << s.signer.subject;
        }
        EXPECT_EQ(s.signer.chain, "未验证证书链");
    }
    EXPECT_EQ(rsa, 13);
}

// The SES v4 seals and the PKCS#7 digital signatures of the shared OFD
// packages; one says honestly what cannot be checked (a keyed SM3 digest),
// one names a signature list it lacks, one was edited after sealing (its
// template path's letter case, as its Document.xml shows).
TEST(SharedFixtureSignatureTest, SealedOfdPackages) {
    const fs::path ofd = fixturesFolder("ofd"), corpus = fixturesFolder("ofd-corpus");
    if (ofd.empty() || corpus.empty()) GTEST_SKIP() << "../shared/fixtures/ofd or ofd-corpus is absent: the shared OFDs are not checked";
    const std::vector<std::pair<fs::path, std::string>> expected = {
        {ofd / "invoice-999.ofd", "有效"},
        {ofd / "invoice-sample.ofd", "无效：文件已被改动（/Doc_0/Document.xml）"},
        {corpus / "v4signed.ofd", "有效"},
        {corpus / "keyword2.ofd", "有效"},
        {corpus / "draw_param_ref.ofd", "有效"},
        {corpus / "SESV4SignDoc.ofd", "有效"},
        {corpus / "allprotected.ofd", "有效"},
        {corpus / "V4RideRight.ofd", "有效"},
        {corpus / "h.ofd", "有效"},
        {corpus / "不规范资源路径.ofd", "有效"},
        {corpus / "n.ofd", "无法验证：不支持的摘要算法（1.2.156.10197.1.401.2）"},
        {corpus / "testPathClip.ofd", "有效"},
        {corpus / "testImageNotFound.ofd", "有效"},
        {corpus / "fptpl.ofd", "无法验证：签名列表不存在（/Doc_0/Signs/Signatures.xml）"},
        {corpus / "z.ofd", "无签名"},
    };
    for (const auto& [path, status] : expected) {
        const auto result = signatures::verifyInvoiceFile(readFile(path));
        EXPECT_EQ(result.status, status) << path.filename();
        const bool digital = path.filename().string().rfind("test", 0) == 0;
        if (status == "有效")
            for (const auto& s : result.signatures) {
                EXPECT_EQ(s.format, digital ? "PKCS#7 (GM/T 0010)" : "SES_Signature v4") << path.filename();
                EXPECT_EQ(s.seal, digital ? "" : "有效") << path.filename();
                EXPECT_FALSE(s.time.empty()) << path.filename();
            }
    }
    const auto invoice = signatures::verifyInvoiceFile(readFile(ofd / "invoice-999.ofd"));
    EXPECT_EQ(invoice.signatures.at(0).signer.subject, "全国统一发票监制章国家税务总局重庆市税务局");
    EXPECT_EQ(invoice.signatures.at(0).time, "2020-08-17 19:13:29");  // the seal's own time, in Beijing time
    EXPECT_EQ(signatures::verifyInvoiceFile(readFile(corpus / "h.ofd")).signatures.size(), 2u);
}
