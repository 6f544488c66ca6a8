#include "signatures/pdf_signatures.h"

#include <algorithm>
#include <map>
#include <set>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "signatures/der.h"

namespace signatures {
namespace {

const ov::Error kTimeUp("验证超时（超过 10 秒）");

struct Range {
    std::size_t offset;
    std::size_t length;
};

struct Found {
    std::string subFilter;
    std::vector<Range> ranges;
    std::string contents;           // the /Contents string's bytes (the signature, zero-padded)
    std::vector<std::string> certs;  // /Cert: one string or an array of them
    std::string signedAt;            // /M
    std::size_t end = 0;             // where the signed revision ends
};

std::string rangeText(const std::vector<Range>& ranges) {
    std::string out;
    for (const auto& r : ranges) {
        if (!out.empty()) out += "、";
        out += std::to_string(r.offset) + "–" + std::to_string(r.offset + r.length);
    }
    return "字节 " + out;
}

// "D:20180323102004+08'00'" as a UTC time; -1 when it has another form.
std::time_t pdfDate(const std::string& date) {
    std::string d = date.rfind("D:", 0) == 0 ? date.substr(2) : date;
    std::time_t t = timeFromDigits(d);
    if (t < 0) return -1;
    if (d.size() >= 17 && (d[14] == '+' || d[14] == '-') && std::isdigit(static_cast<unsigned char>(d[15])) &&
        std::isdigit(static_cast<unsigned char>(d[16]))) {
        int minutes = std::stoi(d.substr(15, 2)) * 60;
        if (d.size() >= 20 && d[17] == '\'' && std::isdigit(static_cast<unsigned char>(d[18])) &&
            std::isdigit(static_cast<unsigned char>(d[19])))
            minutes += std::stoi(d.substr(18, 2));
        t -= (d[14] == '+' ? 1 : -1) * minutes * 60;
    }
    return t;
}

// The same as Beijing time; the text itself when it has another form.
std::string pdfDateText(const std::string& date) {
    const std::time_t t = pdfDate(date);
    return t < 0 ? date : beijingTime(t);
}

ov::Result<std::vector<Range>> rangesOf(QPDFObjectHandle array, std::size_t fileSize) {
    const ov::Error bad("签名范围（ByteRange）格式不正确");
    if (!array.isArray()) return bad;
    const int n = array.getArrayNItems();
    if (n < 2 || n % 2 != 0 || static_cast<std::size_t>(n) > 2 * Limits::kMaxRangePairs) return bad;
    std::vector<Range> out;
    std::size_t previousEnd = 0;
    for (int i = 0; i < n; i += 2) {
        auto a = array.getArrayItem(i), b = array.getArrayItem(i + 1);
        if (!a.isInteger() || !b.isInteger()) return bad;
        const long long offset = a.getIntValue(), length = b.getIntValue();
        if (offset < 0 || length < 0 || static_cast<unsigned long long>(offset) < previousEnd ||
            static_cast<unsigned long long>(offset) > fileSize ||
            static_cast<unsigned long long>(length) > fileSize - static_cast<std::size_t>(offset))
            return ov::Error("签名范围超出文件（" + array.unparse() + "）");
        out.push_back({static_cast<std::size_t>(offset), static_cast<std::size_t>(length)});
        previousEnd = out.back().offset + out.back().length;
    }
    return out;
}

// Whether the ranges leave out nothing but the signature itself: they start
// at the file's first byte and the one gap between two ranges is exactly
// the /Contents hex string. Otherwise the bytes left out, as the cause.
ov::Status coverage(std::string_view file, const Found& sig) {
    const auto& r = sig.ranges;
    if (r.front().offset != 0) return ov::Error("签名范围未包含文件开头（字节 0–" + std::to_string(r.front().offset) + "）");
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        const std::size_t gapStart = r[i].offset + r[i].length, gapEnd = r[i + 1].offset;
        if (gapEnd == gapStart) continue;
        const auto gap = file.substr(gapStart, gapEnd - gapStart);
        const bool isContents = gap.size() >= 2 && gap.front() == '<' && gap.back() == '>' &&
                                gap.find_first_not_of("0123456789abcdefABCDEF \r\n\t", 1) == gap.size() - 1;
        if (!isContents || i > 0)
            return ov::Error("签名范围有未签名的字节（" + std::to_string(gapStart) + "–" + std::to_string(gapEnd) + "）");
    }
    return std::nullopt;
}

std::vector<std::string_view> pieces(std::string_view file, const std::vector<Range>& ranges) {
    std::vector<std::string_view> out;
    for (const auto& r : ranges) out.push_back(file.substr(r.offset, r.length));
    return out;
}

der::Limits derLimits() {
    der::Limits limits;
    limits.maxBytes = Limits::kMaxSignatureBytes;
    limits.maxDepth = Limits::kMaxDerDepth;
    return limits;
}

struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

// The signing time a CMS signer states among its signed attributes; 0 when none.
std::time_t cmsSigningTime(CMS_SignerInfo* si) {
    const int index = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (index < 0) return 0;
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, index);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return 0;
    const std::time_t t = asn1Time(value->value.utctime);
    return t < 0 ? 0 : t;
}

void checkCms(std::string_view file, const Found& sig, const Options& options, SignatureCheck& check) {
    if (sig.contents.find_first_not_of('\0') == std::string::npos) {
        check.cause = "签名数据为空";
        return;
    }
    auto element = der::parse(sig.contents, derLimits(), true);
    if (!element) {
        check.cause = "签名数据格式不正确（" + element.error().message() + "）";
        return;
    }
    BIO* in = BIO_new_mem_buf(element->whole.data(), static_cast<int>(element->whole.size()));
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(in, nullptr));
    BIO_free(in);
    if (!cms) {
        check.cause = "签名数据格式不正确（" + opensslError() + "）";
        return;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1) {
        check.cause = "签名数据中没有签名者";
        return;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
    X509* signer = nullptr;
    std::vector<X509*> carriedList;
    for (int i = 0; carried && i < sk_X509_num(carried); ++i) {
        X509* c = sk_X509_value(carried, i);
        carriedList.push_back(c);
        if (!signer && CMS_SignerInfo_cert_cmp(si, c) == 0) signer = c;
    }
    std::time_t signedAt = cmsSigningTime(si);
    check.time = signedAt > 0 ? beijingTime(signedAt) : pdfDateText(sig.signedAt);
    if (signedAt <= 0) signedAt = std::max<std::time_t>(0, pdfDate(sig.signedAt));
    if (signer) check.signer = describe(signer, options, carriedList, signedAt);

    const auto data = pieces(file, sig.ranges);
    // CMS_NO_SIGNER_CERT_VERIFY: the signature is checked with the
    // certificate it carries; a chain is a question of its own (describe()).
    const unsigned flags = CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY;
    X509_STORE* store = X509_STORE_new();
    int rc = 0;
    if (sig.subFilter == "adbe.pkcs7.sha1") {
        // The signed content is the SHA-1 of the ranges, carried inside.
        std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
        rc = CMS_verify(cms.get(), nullptr, store, nullptr, out.get(), flags);
        if (rc == 1) {
            char* p = nullptr;
            const long n = BIO_get_mem_data(out.get(), &p);
            if (std::string_view(p, static_cast<std::size_t>(n)) != digest("SHA1", data)) rc = -1;
        }
    } else {
        std::string joined;
        for (auto piece : data) joined.append(piece);
        std::unique_ptr<BIO, BioFree> content(BIO_new_mem_buf(joined.data(), static_cast<int>(joined.size())));
        rc = CMS_verify(cms.get(), nullptr, store, content.get(), nullptr, flags);
    }
    X509_STORE_free(store);
    if (carried) sk_X509_pop_free(carried, X509_free);
    if (rc == 1) {
        check.verdict = Verdict::Valid;
        ERR_clear_error();
        return;
    }
    const unsigned long code = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(code);
    if (rc == -1 || reason == CMS_R_VERIFICATION_FAILURE || reason == CMS_R_CONTENT_VERIFY_ERROR) {
        ERR_clear_error();
        check.verdict = Verdict::Invalid;
        check.cause = "文件已被改动（" + rangeText(sig.ranges) + "）";
        return;
    }
    check.cause = "签名无法核对（" + opensslError() + "）";
}

void checkRsaSha1(std::string_view file, const Found& sig, const Options& options, SignatureCheck& check) {
    check.time = pdfDateText(sig.signedAt);
    if (sig.certs.empty()) {
        check.cause = "签名中没有证书（/Cert）";
        return;
    }
    std::vector<Certificate> certs;
    for (const auto& der : sig.certs) {
        auto parsed = der::parse(der, derLimits());
        if (!parsed) {
            check.cause = "证书格式不正确（" + parsed.error().message() + "）";
            return;
        }
        auto cert = certificateFrom(der);
        if (!cert) {
            check.cause = cert.error().message();
            return;
        }
        certs.push_back(std::move(*cert));
    }
    std::vector<X509*> carried;
    for (auto& c : certs) carried.push_back(c.get());
    // The chain as it stood when the file was signed (its certificate may have expired since).
    const std::time_t signedAt = pdfDate(sig.signedAt);
    check.signer = describe(certs.front().get(), options, carried, signedAt > 0 ? signedAt : 0);
    // /Contents holds the signature as a DER OCTET STRING.
    auto element = der::parse(sig.contents, derLimits(), true);
    if (!element || element->tag != der::kOctetString) {
        check.cause = "签名值格式不正确";
        return;
    }
    auto ok = rsaVerify(certs.front().get(), "SHA1", pieces(file, sig.ranges), element->value);
    if (!ok) {
        check.cause = "签名无法核对（" + ok.error().message() + "）";
        return;
    }
    if (*ok) {
        check.verdict = Verdict::Valid;
    } else {
        check.verdict = Verdict::Invalid;
        check.cause = "文件已被改动（" + rangeText(sig.ranges) + "）";
    }
}

std::string nameOf(QPDFObjectHandle dict, const char* key) {
    auto v = dict.getKey(key);
    return v.isName() ? v.getName().substr(1) : std::string();
}

std::string typeOf(QPDFObjectHandle obj) {
    if (obj.isStream()) return nameOf(obj.getDict(), "/Type");
    return obj.isDictionary() ? nameOf(obj, "/Type") : std::string();
}

// A comparable text of one object: its own dictionary or value (indirect
// references stay references) and, for a stream, its raw data.
std::string objectText(QPDFObjectHandle obj) {
    if (obj.isStream()) {
        auto data = obj.getRawStreamData();
        return obj.getDict().unparse() + "\nstream\n" +
               std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return obj.unparseResolved();
}

// What the revisions after the signed one changed, as far as it can be told
// by comparing every object of the whole file with the same object of the
// signed revision: pages, their content and their annotations.
std::string appendedChanges(std::string_view file, std::size_t signedEnd, const Deadline& deadline) {
    const std::string generic = "签名后文件有追加内容";
    try {
        QPDF whole, signedPart;
        whole.setSuppressWarnings(true);
        signedPart.setSuppressWarnings(true);
        whole.processMemoryFile("whole.pdf", file.data(), file.size());
        signedPart.processMemoryFile("signed.pdf", file.data(), signedEnd);
        if (whole.getObjectCount() > Limits::kMaxPdfObjects || signedPart.getObjectCount() > Limits::kMaxPdfObjects)
            return generic;
        std::map<QPDFObjGen, int> pageOf, contentOf, annotOf;
        auto pages = whole.getAllPages();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            pageOf[pages[i].getObjGen()] = n;
            auto contents = pages[i].getKey("/Contents");
            if (contents.isArray()) {
                for (int k = 0; k < contents.getArrayNItems() && k < 1000; ++k) contentOf[contents.getArrayItem(k).getObjGen()] = n;
            } else if (contents.isIndirect()) {
                contentOf[contents.getObjGen()] = n;
            }
            auto annots = pages[i].getKey("/Annots");
            for (int k = 0; annots.isArray() && k < annots.getArrayNItems() && k < 10000; ++k)
                annotOf[annots.getArrayItem(k).getObjGen()] = n;
        }
        std::map<QPDFObjGen, std::string> before;
        for (auto& obj : signedPart.getAllObjects()) {
            if (deadline.passed()) return generic;
            before[obj.getObjGen()] = objectText(obj);
        }
        std::set<std::string> changes;
        int others = 0;
        bool information = false;
        static const std::set<std::string> structural = {"XRef", "ObjStm", "Catalog", "Pages", "Metadata", "Sig"};
        for (auto& obj : whole.getAllObjects()) {
            if (deadline.passed()) return generic;
            const auto it = before.find(obj.getObjGen());
            if (it != before.end() && it->second == objectText(obj)) continue;
            const auto og = obj.getObjGen();
            const std::string type = typeOf(obj);
            if (auto p = pageOf.find(og); p != pageOf.end()) {
                changes.insert((it == before.end() ? "新增页面（第 " : "页面（第 ") + std::to_string(p->second) + " 页）");
            } else if (auto c = contentOf.find(og); c != contentOf.end()) {
                changes.insert("页面内容（第 " + std::to_string(c->second) + " 页）");
            } else if (auto a = annotOf.find(og); a != annotOf.end() || type == "Annot") {
                changes.insert(a != annotOf.end() ? "批注（第 " + std::to_string(a->second) + " 页）" : std::string("批注"));
            } else if (structural.count(type)) {
                continue;  // the file's own bookkeeping: cross-references, catalogue, page tree
            } else if (obj.isDictionary() && (obj.hasKey("/Producer") || obj.hasKey("/ModDate") || obj.hasKey("/Creator"))) {
                information = true;
            } else {
                ++others;
            }
        }
        if (whole.getAllPages().size() != signedPart.getAllPages().size())
            changes.insert("页数（" + std::to_string(signedPart.getAllPages().size()) + " 页变为 " +
                           std::to_string(whole.getAllPages().size()) + " 页）");
        if (changes.empty() && others == 0) return information ? generic + "（只改动了文档信息）" : generic;
        std::string out;
        for (const auto& c : changes) out += (out.empty() ? "" : "、") + c;
        if (others > 0) out += (out.empty() ? "" : "、") + std::string("其他对象 ") + std::to_string(others) + " 个";
        return "签名后改动了：" + out;
    } catch (const std::exception&) {
        return generic;
    }
}

ov::Result<std::vector<Found>> findSignatures(std::string_view file, const Deadline& deadline) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("invoice.pdf", file.data(), file.size());
    if (pdf.getObjectCount() > Limits::kMaxPdfObjects)
        return ov::Error("PDF 对象过多（超过 " + std::to_string(Limits::kMaxPdfObjects) + " 个）");
    std::vector<Found> found;
    for (auto object : pdf.getAllObjects()) {
        if (deadline.passed()) return kTimeUp;
        if (!object.isDictionary()) continue;
        // The signature dictionary is an object of its own, or written
        // inside its field as the field's value.
        QPDFObjectHandle obj = object;
        if (!obj.hasKey("/ByteRange")) {
            auto value = object.getKey("/V");
            if (!value.isDictionary() || value.isIndirect()) continue;
            obj = value;
        }
        if (!obj.hasKey("/ByteRange") || !obj.getKey("/Contents").isString()) continue;
        if (found.size() >= Limits::kMaxSignatures)
            return ov::Error("签名过多（超过 " + std::to_string(Limits::kMaxSignatures) + " 个）");
        Found sig;
        sig.subFilter = nameOf(obj, "/SubFilter");
        auto ranges = rangesOf(obj.getKey("/ByteRange"), file.size());
        if (!ranges) return ranges.error();
        sig.ranges = std::move(*ranges);
        sig.contents = obj.getKey("/Contents").getStringValue();
        if (sig.contents.size() > Limits::kMaxSignatureBytes) return ov::Error("签名数据过大");
        auto cert = obj.getKey("/Cert");
        if (cert.isString()) sig.certs.push_back(cert.getStringValue());
        for (int i = 0; cert.isArray() && i < cert.getArrayNItems(); ++i) {
            if (sig.certs.size() >= Limits::kMaxCertificates) return ov::Error("签名中的证书过多");
            auto item = cert.getArrayItem(i);
            if (item.isString()) sig.certs.push_back(item.getStringValue());
        }
        if (auto m = obj.getKey("/M"); m.isString()) sig.signedAt = m.getUTF8Value();
        sig.end = sig.ranges.back().offset + sig.ranges.back().length;
        found.push_back(std::move(sig));
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.end < b.end; });
    return found;
}

}  // namespace

FileSignatures verifyPdf(std::string_view file, const Options& options, const Deadline& deadline) {
    if (file.size() > Limits::kMaxFileBytes) return unverifiable("文件过大");
    std::vector<Found> found;
    try {
        auto sigs = findSignatures(file, deadline);
        if (!sigs) return unverifiable(sigs.error().message());
        found = std::move(*sigs);
    } catch (const std::exception& e) {
        return unverifiable(std::string("PDF 结构无法读取（") + e.what() + "）");
    }
    std::vector<SignatureCheck> checks;
    for (const auto& sig : found) {
        if (deadline.passed()) return unverifiable(kTimeUp.message());
        SignatureCheck check;
        check.format = sig.subFilter.empty() ? "未知" : sig.subFilter;
        if (auto gap = coverage(file, sig)) {
            check.cause = gap->message();
        } else if (sig.subFilter == "adbe.pkcs7.detached" || sig.subFilter == "adbe.pkcs7.sha1" ||
                   sig.subFilter == "ETSI.CAdES.detached") {
            checkCms(file, sig, options, check);
        } else if (sig.subFilter == "adbe.x509.rsa_sha1") {
            checkRsaSha1(file, sig, options, check);
        } else {
            check.cause = "不支持的签名格式（" + check.format + "）";
        }
        checks.push_back(std::move(check));
    }
    // Anything after the last signed revision (beyond line ends and the
    // zero padding some producers leave) was added once the file was signed.
    if (!found.empty()) {
        const std::size_t end = found.back().end;
        const auto rest = file.substr(end);
        if (rest.find_first_not_of(std::string_view("\r\n\t \f\0", 6), 0) != std::string_view::npos) {
            auto& last = checks.back();
            if (last.verdict == Verdict::Valid) {
                last.verdict = Verdict::Appended;
                last.cause = appendedChanges(file, end, deadline);
            }
        }
    }
    return summarize(std::move(checks));
}

}  // namespace signatures
