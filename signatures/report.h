#pragma once
// What the host says about a file's signatures: one verdict for the row, and
// what each signature in it showed (the row's tooltip).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace signatures {

// Ordered from the least to the most serious: a file's verdict is the most
// serious of its signatures'.
enum class Verdict { Unsigned, Valid, Unverifiable, Appended, Invalid };

struct CertificateInfo {
    std::string subject;    // the signer's name (the certificate's common name, else its whole subject)
    std::string issuer;     // the issuer's common name, else its whole name
    std::string notBefore;  // "YYYY-MM-DD HH:MM:SS" (Beijing time)
    std::string notAfter;
    std::string chain;      // "未验证证书链", or what the chain to a root the user added showed
};

struct SignatureCheck {
    Verdict verdict = Verdict::Unverifiable;
    std::string cause;   // for Invalid, Appended and Unverifiable: what was found
    std::string format;  // "adbe.pkcs7.detached", "SES_Signature v4", …
    std::string time;    // when it was signed, as the signature says ("" when it says nothing)
    CertificateInfo signer;
    std::string sealName;  // an OFD seal's own name ("" elsewhere)
    std::string seal;      // the seal's maker signature: "有效", or why not ("" when there is none)
};

struct FileSignatures {
    Verdict verdict = Verdict::Unsigned;
    std::string status;  // the row's text: "有效", "无效：文件已被改动（…）", "签名后有追加内容", "无签名", "无法验证：…"
    std::string detail;  // what the status leaves out (what was appended, the cause at length)
    std::vector<SignatureCheck> signatures;
};

// The status text and overall verdict from the signatures found (none:
// "无签名").
FileSignatures summarize(std::vector<SignatureCheck> checks);
// A file whose signatures could not be read at all.
FileSignatures unverifiable(const std::string& cause);

// { status, verdict: "unsigned"|"valid"|"unverifiable"|"appended"|"invalid", text,
//   detail, signer, time, signatures: [{ verdict, format, signer, issuer,
//   notBefore, notAfter, chain, time, cause, sealName, seal }] }
nlohmann::ordered_json toJson(const FileSignatures& file);

}  // namespace signatures
