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

// Texts taken from a file (a seal's name, a time, a path) may be any bytes:
// the answer crosses the bridge as JSON, which takes UTF-8 only.
std::string clean(const std::string& text) {
    const auto quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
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
                        {"status", clean(statusOf(s))},
                        {"format", clean(s.format)},
                        {"signer", clean(s.signer.subject)},
                        {"issuer", clean(s.signer.issuer)},
                        {"notBefore", s.signer.notBefore},
                        {"notAfter", s.signer.notAfter},
                        {"chain", clean(s.signer.chain)},
                        {"time", clean(s.time)},
                        {"cause", clean(s.cause)},
                        {"sealName", clean(s.sealName)},
                        {"seal", clean(s.seal)}});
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
            {"status", clean(file.status)},
            {"detail", clean(file.detail)},
            {"signer", clean(signer)},
            {"time", clean(time)},
            {"signatures", std::move(list)}};
}

}  // namespace signatures
