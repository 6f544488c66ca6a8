#include "signatures/report.h"

#include <algorithm>

namespace signatures {
namespace {

const char* verdictName(Verdict v) {
    switch (v) {
        case Verdict::Unsigned: return "unsigned";
        case Verdict::Valid: return "valid";
        case Verdict::Unverifiable: return "unverifiable";
        case Verdict::Appended: return "appended";
        case Verdict::Invalid: return "invalid";
    }
    return "unverifiable";
}

std::string statusOf(const SignatureCheck& check) {
    switch (check.verdict) {
        case Verdict::Valid: return "有效";
        case Verdict::Invalid: return "无效：" + check.cause;
        case Verdict::Appended: return "签名后有追加内容";
        case Verdict::Unverifiable: return "无法验证：" + check.cause;
        case Verdict::Unsigned: return "无签名";
    }
    return "无签名";
}

}  // namespace

FileSignatures summarize(std::vector<SignatureCheck> checks) {
    FileSignatures out;
    if (checks.empty()) {
        out.status = "无签名";
        return out;
    }
    const auto worst = std::max_element(checks.begin(), checks.end(),
                                        [](const auto& a, const auto& b) { return a.verdict < b.verdict; });
    out.verdict = worst->verdict;
    out.status = statusOf(*worst);
    if (worst->verdict == Verdict::Appended) out.detail = worst->cause;
    out.signatures = std::move(checks);
    return out;
}

FileSignatures unverifiable(const std::string& cause) {
    FileSignatures out;
    out.verdict = Verdict::Unverifiable;
    out.status = "无法验证：" + cause;
    return out;
}

nlohmann::ordered_json toJson(const FileSignatures& file) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : file.signatures) {
        list.push_back({{"verdict", verdictName(s.verdict)},
                        {"status", statusOf(s)},
                        {"format", s.format},
                        {"signer", s.signer.subject},
                        {"issuer", s.signer.issuer},
                        {"notBefore", s.signer.notBefore},
                        {"notAfter", s.signer.notAfter},
                        {"chain", s.signer.chain},
                        {"time", s.time},
                        {"cause", s.cause},
                        {"sealName", s.sealName},
                        {"seal", s.seal}});
    }
    // The first signature that made the verdict names the signer of the row.
    std::string signer, time;
    for (const auto& s : file.signatures) {
        if (!s.signer.subject.empty()) {
            signer = s.signer.subject;
            time = s.time;
            break;
        }
    }
    return {{"verdict", verdictName(file.verdict)},
            {"status", file.status},
            {"detail", file.detail},
            {"signer", signer},
            {"time", time},
            {"signatures", std::move(list)}};
}

}  // namespace signatures
