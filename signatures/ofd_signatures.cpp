#include "signatures/ofd_signatures.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "clientlib/auth/base64.h"
#include "clientlib/auth/invoice_bundle.h"
#include "signatures/der.h"
#include "signatures/xml_part.h"

namespace signatures {
namespace {

const char* const kDefaultSm2UserId = "1234567812345678";

// The package's files by path from its root ("Doc_0/Document.xml").
class Package {
public:
    void add(auth::BundleEntry entry) {
        std::string path = entry.path;
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        files_[path] = std::move(entry);
    }
    // An entry for the path, letter case ignored when there is no exact one
    // (producers disagree on the case of names they refer to).
    const auth::BundleEntry* find(const std::string& path) const {
        if (auto it = files_.find(path); it != files_.end()) return &it->second;
        const auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        const auto wanted = lower(path);
        for (const auto& [name, entry] : files_)
            if (lower(name) == wanted) return &entry;
        return nullptr;
    }

private:
    std::map<std::string, auth::BundleEntry> files_;
};

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A reference in the package: from the root when it starts with "/", else
// from `folder`; "." and ".." taken as usual, never above the root ("" then).
std::string resolve(const std::string& folder, std::string ref) {
    for (auto& c : ref)
        if (c == '\\') c = '/';
    std::string joined = !ref.empty() && ref.front() == '/' ? ref.substr(1) : folder + ref;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const auto slash = joined.find('/', start);
        const std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The file a reference names: as resolved from `folder`, else from the
// root (some producers write root paths without their "/").
const auth::BundleEntry* lookUp(const Package& pkg, const std::string& folder, const std::string& ref,
                                std::string* resolved = nullptr) {
    std::string path = resolve(folder, ref);
    const auth::BundleEntry* entry = path.empty() ? nullptr : pkg.find(path);
    if (!entry && !folder.empty()) {
        path = resolve("", ref);
        entry = path.empty() ? nullptr : pkg.find(path);
    }
    if (resolved) *resolved = path;
    return entry;
}

// OpenSSL's digest name for a CheckMethod (an OID or a name); for none, the
// digest whose size the check value has.
std::string digestName(const std::string& method, std::size_t valueSize) {
    std::string m = method;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    // 1.2.156.10197.1.401.2 is SM3 with a key, which the package does not carry.
    if (m == "1.2.156.10197.1.401" || m == "1.2.156.10197.1.401.1" || m == "sm3") return "SM3";
    if (m == "2.16.840.1.101.3.4.2.1" || m == "sha256" || m == "sha-256") return "SHA256";
    if (m == "1.3.14.3.2.26" || m == "sha1" || m == "sha-1") return "SHA1";
    if (m.empty()) return valueSize == 20 ? "SHA1" : valueSize == 32 ? "SM3" : "";
    return "";
}

// A time of the seal structures (GeneralizedTime, UTCTime, or its text in
// a BIT STRING) as UTC, -1 when malformed; and as the answer shows it.
std::time_t derTime(const der::Element& e, std::string* text = nullptr) {
    std::string digits(e.tag == der::kBitString ? der::bitStringBytes(e) : e.value);
    if (e.tag == der::kUtcTime && digits.size() >= 12) digits = (digits.substr(0, 2) < "50" ? "20" : "19") + digits;
    if (text) *text = digits;
    return timeFromDigits(digits);
}

std::string derTimeText(const der::Element& e) {
    std::string text;
    const std::time_t t = derTime(e, &text);
    return t < 0 ? text : beijingTime(t);
}

const ov::Error kBadSes("签章数据格式不正确");

ov::Status readSeal(const der::Element& seal, int version, SesSignature& out) {
    if (seal.tag != der::kSequence) return kBadSes;
    const auto kids = der::children(seal);
    if (kids.empty() || kids[0].tag != der::kSequence) return kBadSes;
    out.sealInfo = kids[0].whole;
    const auto info = der::children(kids[0]);
    if (info.size() >= 3 && info[2].tag == der::kSequence) {
        const auto property = der::children(info[2]);
        if (property.size() >= 2 && property[1].tag == der::kUtf8String) out.sealName = std::string(property[1].value);
    }
    if (version == 4) {
        // SESeal: sealInfo, cert, signAlgID, signedValue.
        if (kids.size() >= 4 && kids[1].tag == der::kOctetString && kids[3].tag == der::kBitString) {
            out.makerCert = kids[1].value;
            out.makerSignature = der::bitStringBytes(kids[3]);
            out.sealCertAndAlgorithm = std::string_view(kids[1].whole.data(),
                                                        static_cast<std::size_t>(kids[2].whole.data() + kids[2].whole.size() - kids[1].whole.data()));
        }
    } else if (kids.size() >= 2 && kids[1].tag == der::kSequence) {
        // SESeal (v1): sealInfo, signInfo { cert, signatureAlgorithm, signData }.
        const auto sign = der::children(kids[1]);
        if (sign.size() >= 3 && sign[0].tag == der::kOctetString && sign[2].tag == der::kBitString) {
            out.makerCert = sign[0].value;
            out.makerSignature = der::bitStringBytes(sign[2]);
        }
    }
    return std::nullopt;
}

// The serial number of a DER certificate ("" when it has none to read).
std::string_view serialOf(std::string_view certDer) {
    auto cert = der::parse(certDer);
    if (!cert || cert->tag != der::kSequence) return {};
    const auto parts = der::children(*cert);
    if (parts.empty() || parts[0].tag != der::kSequence) return {};
    const auto tbs = der::children(parts[0]);
    const std::size_t at = !tbs.empty() && tbs[0].isContext(0) ? 1 : 0;
    return at < tbs.size() && tbs[at].tag == der::kInteger ? tbs[at].value : std::string_view();
}

// A digital signature (Type="Sign") as some producers write it: a PKCS#7
// SignedData (GM/T 0010) whose signer's signed attributes carry the SM3 of
// Signature.xml and are signed with SM2.
ov::Result<SesSignature> pkcs7Signature(const std::vector<der::Element>& kids) {
    const ov::Error unsupported("不支持的签名格式（PKCS#7 数字签名）");
    const std::string type = der::oidText(kids[0]);
    if (type != "1.2.156.10197.6.1.4.2.2" && type != "1.2.840.113549.1.7.2") return unsupported;
    if (kids.size() < 2 || !kids[1].isContext(0)) return kBadSes;
    const auto wrapped = der::children(kids[1]);
    if (wrapped.empty() || wrapped[0].tag != der::kSequence) return kBadSes;
    const auto signedData = der::children(wrapped[0]);
    std::vector<std::string_view> certs;
    const der::Element* signerInfos = nullptr;
    for (const auto& part : signedData) {
        if (part.isContext(0) && part.constructed())
            for (const auto& cert : der::children(part)) certs.push_back(cert.whole);
        if (part.tag == der::kSet) signerInfos = &part;  // the last SET: the signers
    }
    if (!signerInfos || certs.empty()) return kBadSes;
    const auto signers = der::children(*signerInfos);
    if (signers.empty() || signers[0].tag != der::kSequence) return kBadSes;
    const auto signer = der::children(signers[0]);
    SesSignature out;
    std::string_view serial;
    for (std::size_t i = 0; i < signer.size(); ++i) {
        const auto& part = signer[i];
        if (i == 1 && part.tag == der::kSequence) {
            const auto id = der::children(part);
            if (id.size() >= 2 && id[1].tag == der::kInteger) serial = id[1].value;
        } else if (i == 2 && part.tag == der::kSequence) {
            const auto alg = der::children(part);
            if (alg.empty() || der::oidText(alg[0]) != "1.2.156.10197.1.401") return ov::Error("不支持的摘要算法（" + (alg.empty() ? std::string() : der::oidText(alg[0])) + "）");
        } else if (part.isContext(0) && part.constructed()) {
            // Signed as a SET OF, not as the [0] it is stored as.
            out.toSign = std::string(1, static_cast<char>(der::kSet)) + std::string(part.whole.substr(1));
            for (const auto& attr : der::children(part)) {
                const auto pieces = der::children(attr);
                if (pieces.size() < 2 || pieces[1].tag != der::kSet) continue;
                const auto values = der::children(pieces[1]);
                if (values.empty()) continue;
                const std::string oid = der::oidText(pieces[0]);
                if (oid == "1.2.840.113549.1.9.4" && values[0].tag == der::kOctetString) out.dataHash = values[0].value;
                if (oid == "1.2.840.113549.1.9.5") {
                    out.time = derTimeText(values[0]);
                    out.signedAt = std::max<std::time_t>(0, derTime(values[0]));
                }
            }
        } else if (part.tag == der::kOctetString) {
            out.signature = part.value;
        }
    }
    if (out.toSign.empty()) return unsupported;  // a signature over the content itself
    if (out.dataHash.empty() || out.signature.empty()) return kBadSes;
    out.signerCert = der::parse(certs.front()) ? certs.front() : std::string_view();
    for (auto cert : certs)
        if (!serial.empty() && serialOf(cert) == serial) {
            out.signerCert = cert;
            break;
        }
    out.version = 0;
    return out;
}

}  // namespace

ov::Result<SesSignature> parseSesSignature(std::string_view bytes) {
    der::Limits limits;
    limits.maxBytes = Limits::kMaxSignatureBytes;
    limits.maxDepth = Limits::kMaxDerDepth;
    auto top = der::parse(bytes, limits, true);
    if (!top) return ov::Error::wrap(kBadSes.message(), top.error());
    if (top->tag != der::kSequence) return kBadSes;
    const auto kids = der::children(*top);
    if (!kids.empty() && kids[0].tag == der::kOid) return pkcs7Signature(kids);
    if (kids.size() < 2 || kids[0].tag != der::kSequence) return kBadSes;
    const auto tbs = der::children(kids[0]);
    if (tbs.empty()) return kBadSes;
    SesSignature out;
    out.version = static_cast<int>(der::smallInteger(tbs[0]));
    out.toSign = std::string(kids[0].whole);
    if (out.version == 4) {
        // TBS_Sign: version, eseal, timeInfo, dataHash, propertyInfo[, extDatas];
        // SES_Signature: toSign, cert, signatureAlgID, signature[, timeStamp].
        if (tbs.size() < 5 || tbs[3].tag != der::kBitString || tbs[4].tag != der::kIa5String || kids.size() < 4 ||
            kids[1].tag != der::kOctetString || kids[3].tag != der::kBitString)
            return kBadSes;
        out.signerCert = kids[1].value;
        out.signature = der::bitStringBytes(kids[3]);
    } else if (out.version >= 1 && out.version <= 3) {
        // TBS_Sign: version, eseal, timeInfo, dataHash, propertyInfo, cert,
        // signatureAlgorithm; SES_Signature: toSign, signature.
        if (tbs.size() < 7 || tbs[3].tag != der::kBitString || tbs[4].tag != der::kIa5String ||
            tbs[5].tag != der::kOctetString || kids[1].tag != der::kBitString)
            return kBadSes;
        out.signerCert = tbs[5].value;
        out.signature = der::bitStringBytes(kids[1]);
    } else {
        return ov::Error("不支持的签章版本（" + std::to_string(out.version) + "）");
    }
    out.time = derTimeText(tbs[2]);
    out.signedAt = std::max<std::time_t>(0, derTime(tbs[2]));
    out.dataHash = der::bitStringBytes(tbs[3]);
    out.propertyInfo = std::string(tbs[4].value);
    if (auto err = readSeal(tbs[1], out.version, out)) return *err;
    if (out.signature.empty() || out.dataHash.empty()) return kBadSes;
    return out;
}

namespace {

std::string listText(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size() && i < 3; ++i) out += (i ? "、" : "") + ("/" + paths[i]);
    if (paths.size() > 3) out += " 等 " + std::to_string(paths.size()) + " 个文件";
    return out;
}

// The seal maker's signature over the seal: "有效", or what is wrong.
std::string checkSeal(const SesSignature& ses) {
    if (ses.makerCert.empty() || ses.makerSignature.empty()) return {};
    auto cert = certificateFrom(ses.makerCert);
    if (!cert) return "印章签名无法核对（" + cert.error().message() + "）";
    // v4 signs the seal information with the maker's certificate and the
    // algorithm id; v1 the seal information alone.
    std::string message(ses.sealInfo);
    if (ses.version == 4) message += std::string(ses.sealCertAndAlgorithm);
    auto ok = sm2Verify(cert->get(), message, ses.makerSignature, kDefaultSm2UserId);
    if (ok && !*ok && ses.version == 4) ok = sm2Verify(cert->get(), ses.sealInfo, ses.makerSignature, kDefaultSm2UserId);
    if (!ok) return "印章签名无法核对（" + ok.error().message() + "）";
    return *ok ? "有效" : "印章签名无效";
}

// `listPath`: the signature list; `later`: whether signatures were added to
// it after this one (which changed the list this one may have covered).
SignatureCheck checkSignature(const Package& pkg, const std::string& signaturePath, const auth::BundleEntry& file,
                              const std::string& listPath, bool later, const Options& options, const Deadline& deadline) {
    SignatureCheck check;
    check.format = "SES_Signature";
    if (!file.error.empty()) {
        check.cause = "签名文件无法读取（" + file.error + "）";
        return check;
    }
    auto doc = xml::parse(file.bytes, Limits::kMaxXmlBytes);
    if (!doc) {
        check.cause = "签名文件无法读取（" + doc.error().message() + "）";
        return check;
    }
    const std::string folder = folderOf(signaturePath);
    xmlNode* signedInfo = xml::child(xml::root(*doc), "SignedInfo");
    xmlNode* references = xml::child(signedInfo, "References");
    const auto refs = xml::children(references, "Reference");
    if (refs.empty()) {
        check.cause = "签名没有列出所签的文件";
        return check;
    }
    if (refs.size() > Limits::kMaxReferences) {
        check.cause = "签名列出的文件过多";
        return check;
    }
    // A digest this tool cannot make leaves every answer open.
    const std::string method = xml::attribute(references, "CheckMethod");
    for (xmlNode* ref : refs) {
        auto expected = auth::decodeBase64(xml::text(xml::child(ref, "CheckValue")));
        if (expected && digestName(method, expected->size()).empty()) {
            check.cause = "不支持的摘要算法（" + method + "）";
            return check;
        }
    }
    // The signed value first: when Signature.xml itself was changed (a
    // digest in it, say), that is the change to name, not the file whose
    // digest no longer matches.
    std::string valuePath;
    const auth::BundleEntry* value = lookUp(pkg, folder, xml::text(xml::child(xml::root(*doc), "SignedValue")), &valuePath);
    ov::Result<SesSignature> ses = ov::Error("签名值文件不存在");
    if (value && !value->error.empty()) ses = ov::Error("签名值文件无法读取（" + value->error + "）");
    if (value && value->error.empty()) ses = parseSesSignature(value->bytes);
    if (ses) {
        check.format = ses->version == 0 ? "PKCS#7 (GM/T 0010)" : "SES_Signature v" + std::to_string(ses->version);
        check.time = ses->time;
        check.sealName = ses->sealName;
        // The signed data's digest is Signature.xml's, as the package holds it.
        if (digest("SM3", file.bytes) != ses->dataHash) {
            check.verdict = Verdict::Invalid;
            check.cause = "文件已被改动（/" + signaturePath + "）";
            return check;
        }
    }

    std::vector<std::string> changed;
    for (xmlNode* ref : refs) {
        if (deadline.passed()) {
            check.cause = "验证超时（超过 10 秒）";
            return check;
        }
        const std::string fileRef = xml::attribute(ref, "FileRef");
        auto expected = auth::decodeBase64(xml::text(xml::child(ref, "CheckValue")));
        if (!expected || expected->empty()) {
            check.cause = "签名中的摘要格式不正确（" + fileRef + "）";
            return check;
        }
        const std::string name = digestName(method, expected->size());
        if (name.empty()) {
            check.cause = "不支持的摘要算法（" + method + "）";
            return check;
        }
        std::string path;
        const auth::BundleEntry* target = lookUp(pkg, folder, fileRef, &path);
        if (!target) {
            changed.push_back((path.empty() ? fileRef : path) + " 已不存在");
            continue;
        }
        if (!target->error.empty()) {
            check.cause = "文件无法读取（/" + path + "：" + target->error + "）";
            return check;
        }
        if (digest(name.c_str(), target->bytes) != *expected && !(later && path == listPath)) changed.push_back(path);
    }
    if (!changed.empty()) {
        check.verdict = Verdict::Invalid;
        check.cause = "文件已被改动（" + listText(changed) + "）";
        return check;
    }
    if (!ses) {
        check.cause = ses.error().message();
        return check;
    }
    auto cert = certificateFrom(ses->signerCert);
    if (!cert) {
        check.cause = "签名者证书格式不正确";
        return check;
    }
    check.signer = describe(cert->get(), options, {}, ses->signedAt);
    auto ok = sm2Verify(cert->get(), ses->toSign, ses->signature, kDefaultSm2UserId);
    if (!ok) {
        check.cause = "签名无法核对（" + ok.error().message() + "）";
        return check;
    }
    if (!*ok) {
        check.verdict = Verdict::Invalid;
        check.cause = "文件已被改动（/" + valuePath + "）";
        return check;
    }
    check.seal = checkSeal(*ses);
    if (check.seal == "印章签名无效") {
        check.verdict = Verdict::Invalid;
        check.cause = "印章已被改动（/" + valuePath + "）";
        return check;
    }
    check.verdict = Verdict::Valid;
    return check;
}

}  // namespace

FileSignatures verifyOfd(std::string_view bytes, const Options& options, const Deadline& deadline) {
    if (bytes.size() > Limits::kMaxFileBytes) return unverifiable("文件过大");
    auth::BundleLimits limits;
    limits.maxEntries = Limits::kMaxPackageEntries;
    limits.maxEntryBytes = Limits::kMaxPartBytes;
    limits.maxTotalBytes = Limits::kMaxPackageBytes;
    auto entries = auth::readBundleBytes(bytes, [](const std::string&) { return true; }, limits);
    if (!entries) return unverifiable("OFD 文件无法读取（" + entries.error().message() + "）");
    Package pkg;
    for (auto& e : *entries) pkg.add(std::move(e));

    const auth::BundleEntry* ofd = pkg.find("OFD.xml");
    if (!ofd || !ofd->error.empty()) return unverifiable("OFD 文件无法读取（缺少 OFD.xml）");
    auto main = xml::parse(ofd->bytes, Limits::kMaxXmlBytes);
    if (!main) return unverifiable("OFD 文件无法读取（OFD.xml：" + main.error().message() + "）");
    std::vector<SignatureCheck> checks;
    for (xmlNode* body : xml::children(xml::root(*main), "DocBody")) {
        const std::string listRef = xml::text(xml::child(body, "Signatures"));
        if (listRef.empty()) continue;
        std::string listPath;
        const auth::BundleEntry* list = lookUp(pkg, "", listRef, &listPath);
        if (!list) return unverifiable("签名列表不存在（/" + listPath + "）");
        if (!list->error.empty()) return unverifiable("签名列表无法读取（" + list->error + "）");
        auto listDoc = xml::parse(list->bytes, Limits::kMaxXmlBytes);
        if (!listDoc) return unverifiable("签名列表无法读取（" + listDoc.error().message() + "）");
        const auto sigs = xml::children(xml::root(*listDoc), "Signature");
        for (std::size_t i = 0; i < sigs.size(); ++i) {
            xmlNode* sig = sigs[i];
            if (checks.size() >= Limits::kMaxSignatures)
                return unverifiable("签名过多（超过 " + std::to_string(Limits::kMaxSignatures) + " 个）");
            if (deadline.passed()) return unverifiable("验证超时（超过 10 秒）");
            std::string path;
            const auth::BundleEntry* file = lookUp(pkg, folderOf(listPath), xml::attribute(sig, "BaseLoc"), &path);
            if (!file) {
                SignatureCheck missing;
                missing.verdict = Verdict::Invalid;
                missing.format = "SES_Signature";
                missing.cause = "文件已被改动（/" + path + " 已不存在）";
                checks.push_back(std::move(missing));
                continue;
            }
            checks.push_back(checkSignature(pkg, path, *file, listPath, i + 1 < sigs.size(), options, deadline));
        }
    }
    return summarize(std::move(checks));
}

}  // namespace signatures
