#pragma once
// Signed invoice files made at test time: a test key and certificate made
// with OpenSSL (RSA for PDF signatures, SM2 for OFD seals), a one-page PDF
// signed as the three common sub-filters do, and an OFD package sealed with an
// SES_Signature (v4 or v1) as GB/T 38540 lays it out. Each builder gives
// the parts, so a test can alter one before the file is put together.

#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientlib/auth/base64.h"
#include "signatures/crypto.h"

namespace sigtest {

// ---- DER ----------------------------------------------------------------------

inline std::string der(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        for (std::size_t v = n; v > 0; v >>= 8) length.insert(length.begin(), static_cast<char>(v & 0xff));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + content;
}
inline std::string seq(const std::vector<std::string>& items) {
    std::string content;
    for (const auto& i : items) content += i;
    return der(0x30, content);
}
inline std::string integer(int v) { return der(0x02, std::string(1, static_cast<char>(v))); }
inline std::string ia5(const std::string& s) { return der(0x16, s); }
inline std::string utf8(const std::string& s) { return der(0x0c, s); }
inline std::string octets(const std::string& s) { return der(0x04, s); }
inline std::string bits(const std::string& s) { return der(0x03, std::string(1, '\0') + s); }
inline std::string generalizedTime(const std::string& s) { return der(0x18, s); }
inline std::string oid(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    for (std::size_t at = 0; at < dotted.size();) {
        const auto dot = dotted.find('.', at);
        arcs.push_back(std::stoul(dotted.substr(at, dot == std::string::npos ? std::string::npos : dot - at)));
        at = dot == std::string::npos ? dotted.size() : dot + 1;
    }
    std::string content(1, static_cast<char>(arcs[0] * 40 + arcs[1]));
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        std::string base128(1, static_cast<char>(arcs[i] & 0x7f));
        for (unsigned long v = arcs[i] >> 7; v > 0; v >>= 7) base128.insert(base128.begin(), static_cast<char>(0x80 | (v & 0x7f)));
        content += base128;
    }
    return der(0x06, content);
}
// 1.2.156.10197.1.501, SM2 with SM3.
inline std::string sm2WithSm3Oid() { return der(0x06, std::string("\x2a\x81\x1c\xcf\x55\x01\x83\x75", 8)); }

// ---- keys and certificates ------------------------------------------------------

struct Key {
    std::shared_ptr<EVP_PKEY> key;
    std::string certDer;
    std::shared_ptr<X509> cert;
};

inline Key makeKey(bool sm2, const std::string& commonName) {
    EVP_PKEY* pkey = sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2") : EVP_RSA_gen(2048);
    if (!pkey) throw std::runtime_error("keygen");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    ASN1_TIME_set_string(X509_getm_notBefore(x), "20200101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(x), "20400101000000Z");
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, pkey);
    // A root of its own, so a test can take it as the user's root.
    X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(x, ca, -1);
    X509_EXTENSION_free(ca);
    if (sm2) {
        // An SM2 certificate's own signature takes the default user id.
        EVP_MD_CTX* mctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
        EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
        EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
        EVP_DigestSignInit_ex(mctx, nullptr, "SM3", nullptr, nullptr, pkey, nullptr);
        if (X509_sign_ctx(x, mctx) <= 0) throw std::runtime_error("sign cert");
        EVP_MD_CTX_free(mctx);
        EVP_PKEY_CTX_free(pctx);
    } else if (X509_sign(x, pkey, EVP_sha256()) <= 0) {
        throw std::runtime_error("sign cert");
    }
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    Key key{std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free), std::string(reinterpret_cast<char*>(out), n),
            std::shared_ptr<X509>(x, X509_free)};
    OPENSSL_free(out);
    return key;
}

// A signer's certificate issued by `issuer` (SM2 under the default user id).
inline Key issuedBy(const Key& issuer, bool sm2, const std::string& commonName) {
    EVP_PKEY* pkey = sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2") : EVP_RSA_gen(2048);
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 11);
    ASN1_TIME_set_string(X509_getm_notBefore(x), "20200101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(x), "20400101000000Z");
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer.cert.get()));
    X509_set_pubkey(x, pkey);
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, issuer.key.get(), nullptr);
    if (EVP_PKEY_is_a(issuer.key.get(), "SM2")) EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    const bool sm2Issuer = EVP_PKEY_is_a(issuer.key.get(), "SM2");
    EVP_DigestSignInit_ex(mctx, nullptr, sm2Issuer ? "SM3" : "SHA256", nullptr, nullptr, issuer.key.get(), nullptr);
    if (X509_sign_ctx(x, mctx) <= 0) throw std::runtime_error("sign cert");
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    Key key{std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free), std::string(reinterpret_cast<char*>(out), n),
            std::shared_ptr<X509>(x, X509_free)};
    OPENSSL_free(out);
    return key;
}

inline const Key& rsaKey() {
    static const Key key = makeKey(false, "测试开票单位");
    return key;
}
inline const Key& sm2Key() {
    static const Key key = makeKey(true, "测试税务局签章");
    return key;
}

inline std::string sm2Sign(const Key& key, const std::string& message) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.key.get(), nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    EVP_DigestSignInit_ex(mctx, nullptr, "SM3", nullptr, nullptr, key.key.get(), nullptr);
    std::size_t n = 0;
    EVP_DigestSign(mctx, nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string sig(n, '\0');
    EVP_DigestSign(mctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(n);
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    return sig;
}

// ---- PDF -----------------------------------------------------------------------

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The classic cross-reference of objects laid out in `body` (object n at
// offsets[n - 1]), the trailer and the end.
inline std::string xrefAndTrailer(const std::vector<std::size_t>& offsets, std::size_t at, const std::string& extra = "") {
    char line[32];
    std::string out = "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    return out + "trailer\n<</Size " + std::to_string(offsets.size() + 1) + "/Root 1 0 R" + extra + ">>\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
}

enum class PdfSigning { Detached, Sha1, RsaSha1 };

inline const char* subFilterOf(PdfSigning how) {
    return how == PdfSigning::Detached ? "adbe.pkcs7.detached" : how == PdfSigning::Sha1 ? "adbe.pkcs7.sha1" : "adbe.x509.rsa_sha1";
}

// A one-page PDF whose page says "Total 100.00", with one signature over the
// whole file; `contents` replaces the signature value when given (hostile
// structures); `inField` writes the signature dictionary inside its field.
inline std::string signedPdf(PdfSigning how, const std::string* contents = nullptr, bool inField = false) {
    const std::string page = "BT /F1 12 Tf 20 50 Td (Total 100.00) Tj ET";
    const std::size_t room = 6000;  // hex digits for the signature value
    std::string cert = how == PdfSigning::RsaSha1 ? "/Cert <" + hex(rsaKey().certDer) + ">" : "";
    std::vector<std::string> objects = {
        "<</Type/Catalog/Pages 2 0 R/AcroForm <</Fields[5 0 R]/SigFlags 3>>>>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R/Annots[5 0 R]>>",
        "<</Length " + std::to_string(page.size()) + ">>\nstream\n" + page + "\nendstream",
        "<</Type/Annot/Subtype/Widget/FT/Sig/Rect[0 0 0 0]/P 3 0 R/T(sig)/V 6 0 R>>",
        "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/" + std::string(subFilterOf(how)) +
            "/M(D:20240102103000+08'00')" + cert + "/ByteRange[0 0000000000 0000000000 0000000000]/Contents <" +
            std::string(room, '0') + ">>>",
    };
    if (inField) {
        objects[4].replace(objects[4].find("6 0 R"), 5, objects[5]);
        objects[5] = "<</Unused true>>";
    }
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t at = pdf.size();
    pdf += xrefAndTrailer(offsets, at);
    const std::size_t open = pdf.find("/Contents <" + std::string(16, '0')) + 10;  // the '<'
    const std::size_t close = open + room + 1;                                      // the '>'
    char ranges[64];
    std::snprintf(ranges, sizeof ranges, "0 %010zu %010zu %010zu", open, close + 1, pdf.size() - close - 1);
    pdf.replace(pdf.find("0 0000000000 0000000000 0000000000"), 34, ranges);
    const std::string signedBytes = pdf.substr(0, open) + pdf.substr(close + 1);

    std::string value;
    if (contents) {
        value = *contents;
    } else if (how == PdfSigning::RsaSha1) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, rsaKey().key.get());
        std::size_t n = 0;
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size());
        std::string sig(n, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size());
        EVP_MD_CTX_free(ctx);
        value = octets(sig);
    } else {
        std::string content = signedBytes;
        unsigned flags = CMS_BINARY | CMS_NOSMIMECAP;
        if (how == PdfSigning::Sha1) {
            content = signatures::digest("SHA1", signedBytes);
        } else {
            flags |= CMS_DETACHED;
        }
        BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        CMS_ContentInfo* cms = CMS_sign(rsaKey().cert.get(), rsaKey().key.get(), nullptr, in, flags);
        BIO_free(in);
        unsigned char* out = nullptr;
        const int n = i2d_CMS_ContentInfo(cms, &out);
        value.assign(reinterpret_cast<char*>(out), n);
        OPENSSL_free(out);
        CMS_ContentInfo_free(cms);
    }
    const std::string valueHex = hex(value).substr(0, room);
    pdf.replace(open + 1, valueHex.size(), valueHex);
    return pdf;
}

// An incremental update: `objects` (number -> new body) appended after the
// file, with a cross-reference section of their own.
inline std::string appendRevision(const std::string& pdf, const std::map<int, std::string>& objects, int size) {
    const auto sx = pdf.rfind("startxref\n");
    const std::string previous = pdf.substr(sx + 10, pdf.find('\n', sx + 10) - sx - 10);
    std::string out = pdf;
    std::map<int, std::size_t> offsets;
    for (const auto& [n, body] : objects) {
        offsets[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t at = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    char line[32];
    for (const auto& [n, offset] : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += std::to_string(n) + " 1\n" + line;
    }
    out += "trailer\n<</Size " + std::to_string(size) + "/Root 1 0 R/Prev " + previous + ">>\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
    return out;
}

// ---- OFD -----------------------------------------------------------------------

using Files = std::map<std::string, std::string>;

inline std::string base64Of(const std::string& bytes) { return auth::encodeBase64(bytes); }

// An unsigned one-page invoice package.
inline Files ofdParts() {
    const std::string ns = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
    return {
        {"OFD.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD " + ns +
                        " DocType=\"OFD\" Version=\"1.1\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>t1</ofd:DocID></ofd:DocInfo>"
                        "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot><ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>"
                        "</ofd:DocBody></ofd:OFD>"},
        {"Doc_0/Document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Document " + ns +
                                   "><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:PageArea>"
                                   "</ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>"
                                   "</ofd:Document>"},
        {"Doc_0/Pages/Page_0/Content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page " + ns +
                                               "><ofd:Content><ofd:Layer ID=\"2\"><ofd:TextObject ID=\"3\" Boundary=\"10 10 80 8\" "
                                               "Font=\"4\" Size=\"5\"><ofd:TextCode X=\"0\" Y=\"5\">合计 100.00</ofd:TextCode>"
                                               "</ofd:TextObject></ofd:Layer></ofd:Content></ofd:Page>"},
        {"Doc_0/Attachs/original_invoice.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice><TotalAmount>100.00</TotalAmount></Invoice>"},
    };
}

inline const char* const kSignatureXml = "Doc_0/Signs/Sign_0/Signature.xml";
inline const char* const kSignedValue = "Doc_0/Signs/Sign_0/SignedValue.dat";

// A digital signature as a PKCS#7 SignedData (GM/T 0010) of Signature.xml:
// its SM3 in the signed attributes, which are signed with SM2.
inline std::string pkcs7SignedValue(const Key& key, const std::string& signatureXml) {
    const std::string sm3 = seq({oid("1.2.156.10197.1.401"), der(0x05, "")});
    const std::string attrs = seq({oid("1.2.840.113549.1.9.3"), der(0x31, oid("1.2.840.113549.1.7.1"))}) +
                              seq({oid("1.2.840.113549.1.9.4"), der(0x31, octets(signatures::digest("SM3", signatureXml)))}) +
                              seq({oid("1.2.840.113549.1.9.5"), der(0x31, der(0x17, "240102023000Z"))});
    unsigned char* name = nullptr;
    const int n = i2d_X509_NAME(X509_get_issuer_name(key.cert.get()), &name);
    const std::string issuer(reinterpret_cast<char*>(name), n);
    OPENSSL_free(name);
    const std::string signerInfo = seq({integer(1), seq({issuer, integer(7)}), sm3, der(0xa0, attrs),
                                        seq({oid("1.2.156.10197.1.301.1"), der(0x05, "")}),
                                        octets(sm2Sign(key, der(0x31, attrs)))});
    const std::string signedData = seq({integer(1), der(0x31, sm3), seq({oid("1.2.840.113549.1.7.1")}), der(0xa0, key.certDer),
                                        der(0x31, signerInfo)});
    return seq({oid("1.2.156.10197.6.1.4.2.2"), der(0xa0, signedData)});
}

// The package sealed: Signatures.xml, Signature.xml with an SM3 digest of
// every file, and in SignedValue.dat the SES_Signature of `version` (4 or
// 1), or for 0 a PKCS#7 digital signature (Type="Sign").
inline Files sealOfd(Files files, int version) {
    const std::string ns = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
    std::string refs;
    for (const auto& [path, bytes] : files)
        refs += "<ofd:Reference FileRef=\"/" + path + "\"><ofd:CheckValue>" + base64Of(signatures::digest("SM3", bytes)) +
                "</ofd:CheckValue></ofd:Reference>";
    files["Doc_0/Signs/Signatures.xml"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Signatures " + ns +
                                          "><ofd:MaxSignId>1</ofd:MaxSignId><ofd:Signature ID=\"1\" Type=\"Seal\" "
                                          "BaseLoc=\"/Doc_0/Signs/Sign_0/Signature.xml\"/></ofd:Signatures>";
    const std::string signatureXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Signature " + ns +
                                     "><ofd:SignedInfo><ofd:Provider ProviderName=\"test\"/><ofd:SignatureMethod>1.2.156.10197.1.501"
                                     "</ofd:SignatureMethod><ofd:SignatureDateTime>20240102103000</ofd:SignatureDateTime>"
                                     "<ofd:References CheckMethod=\"1.2.156.10197.1.401\">" + refs +
                                     "</ofd:References><ofd:StampAnnot ID=\"1\" PageRef=\"1\" Boundary=\"10 10 40 40\"/></ofd:SignedInfo>"
                                     "<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue></ofd:Signature>";
    files[kSignatureXml] = signatureXml;

    const Key& key = sm2Key();
    if (version == 0) {
        files[kSignedValue] = pkcs7SignedValue(key, signatureXml);
        return files;
    }
    const std::string sealInfo =
        seq({seq({ia5("ES"), integer(version), ia5("test")}), ia5("seal-1"),
             seq({integer(1), utf8("测试发票专用章"), integer(1), seq({octets(key.certDer)}),
                  generalizedTime("20240101000000Z"), generalizedTime("20240101000000Z"), generalizedTime("20340101000000Z")}),
             seq({ia5("png"), octets("\x89PNG"), integer(40), integer(40)})});
    std::string seal;
    if (version == 4) {
        const std::string certAndAlg = octets(key.certDer) + sm2WithSm3Oid();
        seal = seq({sealInfo, octets(key.certDer), sm2WithSm3Oid(), bits(sm2Sign(key, sealInfo + certAndAlg))});
    } else {
        seal = seq({sealInfo, seq({octets(key.certDer), sm2WithSm3Oid(), bits(sm2Sign(key, sealInfo))})});
    }
    const std::string dataHash = bits(signatures::digest("SM3", signatureXml));
    std::string value;
    if (version == 4) {
        const std::string tbs = seq({integer(4), seal, generalizedTime("20240102023000Z"), dataHash, ia5("/" + std::string(kSignatureXml))});
        value = seq({tbs, octets(key.certDer), sm2WithSm3Oid(), bits(sm2Sign(key, tbs))});
    } else {
        const std::string tbs = seq({integer(1), seal, bits("20240102023000Z"), dataHash, ia5("/" + std::string(kSignatureXml)),
                                     octets(key.certDer), sm2WithSm3Oid()});
        value = seq({tbs, bits(sm2Sign(key, tbs))});
    }
    files[kSignedValue] = value;
    return files;
}

// The files as a ZIP archive (an OFD package), through a temporary file.
inline std::string zipOf(const Files& files) {
    static std::atomic<int> counter{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("ov-sigtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".zip");
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : files) {
        zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(za);
    std::ifstream in(path, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

}  // namespace sigtest
