#include "signatures/crypto.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/time_parts.h"

namespace signatures {
namespace {

std::string entryText(const X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n < 0) {
        ERR_clear_error();
        return {};
    }
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

// The common name; where that is only a code (a taxpayer number, as some
// issuers' certificates carry), the organisation before it.
std::string nameText(const X509_NAME* name) {
    if (!name) return {};
    const std::string common = entryText(name, NID_commonName);
    const std::string organisation = entryText(name, NID_organizationName);
    const bool isCode = !common.empty() && common.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-") == std::string::npos;
    if (isCode && !organisation.empty() && organisation != common) return organisation + "（" + common + "）";
    if (!common.empty()) return common;
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n > 0 ? n : 0));
    BIO_free(bio);
    return out;
}

std::string timeText(const ASN1_TIME* time) {
    const std::time_t t = asn1Time(time);
    return t < 0 ? std::string() : beijingTime(t);
}

// The certificates of a PEM text (several) or of one DER certificate.
std::vector<Certificate> certificatesIn(std::string_view bytes) {
    std::vector<Certificate> out;
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    while (out.size() < 64) {
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!cert) break;
        out.emplace_back(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (out.empty())
        if (auto der = certificateFrom(bytes)) out.push_back(std::move(*der));
    return out;
}

// The user's roots as a store; an error text when the file cannot be used.
ov::Result<X509_STORE*> loadRoots(const std::string& file) {
    std::ifstream in(auth::pathOf(file), std::ios::binary);
    if (!in) return ov::Error("无法读取根证书文件");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > (std::size_t{1} << 20)) return ov::Error("根证书文件过大");
    auto certs = certificatesIn(bytes);
    if (certs.empty()) return ov::Error("根证书文件中没有证书");
    X509_STORE* store = X509_STORE_new();
    for (auto& cert : certs) X509_STORE_add_cert(store, cert.get());
    ERR_clear_error();
    return store;
}

// A certificate signed with SM2 is checked under its signer's user id,
// which certificates do not carry: the default one, as they are issued.
void useDefaultSm2Id(X509* cert) {
    if (X509_get_signature_nid(cert) != NID_SM2_with_SM3 || X509_get0_distinguishing_id(cert)) return;
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>("1234567812345678"), 16);
    X509_set0_distinguishing_id(cert, id);  // the certificate owns it now
}

std::string chainText(X509* cert, const Options& options, const std::vector<X509*>& carried, std::time_t at) {
    if (options.rootsFile.empty()) return "未验证证书链";
    useDefaultSm2Id(cert);
    for (X509* c : carried) useDefaultSm2Id(c);
    auto store = loadRoots(options.rootsFile);
    if (!store) return "未验证证书链（" + store.error().message() + "）";
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (X509* c : carried)
        if (c != cert) sk_X509_push(untrusted, c);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    std::string out;
    if (X509_STORE_CTX_init(ctx, *store, cert, untrusted) == 1) {
        if (at > 0) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), at);
        if (X509_verify_cert(ctx) == 1) {
            out = "证书链已验证";
        } else {
            out = std::string("证书链未通过：") + X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
        }
    } else {
        out = "未验证证书链（" + opensslError() + "）";
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(*store);
    ERR_clear_error();
    return out;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

ov::Result<Certificate> certificateFrom(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) {
        ERR_clear_error();
        return ov::Error("证书格式不正确");
    }
    return Certificate(cert);
}

CertificateInfo describe(X509* cert, const Options& options, const std::vector<X509*>& carried, std::time_t signedAt) {
    CertificateInfo info;
    if (!cert) return info;
    info.subject = nameText(X509_get_subject_name(cert));
    info.issuer = nameText(X509_get_issuer_name(cert));
    info.notBefore = timeText(X509_get0_notBefore(cert));
    info.notAfter = timeText(X509_get0_notAfter(cert));
    info.chain = chainText(cert, options, carried, signedAt);
    return info;
}

std::string beijingTime(std::time_t utc) {
    const std::time_t local = utc + 8 * 3600;
    const std::tm tm = auth::utcParts(local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::time_t timeFromDigits(std::string_view text) {
    if (text.size() < 14 || text.substr(0, 14).find_first_not_of("0123456789") != std::string_view::npos) return -1;
    const auto field = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(text.substr(at, n))); };
    std::tm tm{};
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(4, 2) - 1;
    tm.tm_mday = field(6, 2);
    tm.tm_hour = field(8, 2);
    tm.tm_min = field(10, 2);
    tm.tm_sec = field(12, 2);
    return auth::utcMoment(tm);
}

std::time_t asn1Time(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) {
        ERR_clear_error();
        return -1;
    }
    return auth::utcMoment(tm);
}

std::string digest(const char* name, const std::vector<std::string_view>& pieces) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) {
        ERR_clear_error();
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (auto piece : pieces) ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &length) == 1;
    EVP_MD_free(md);
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string digest(const char* name, std::string_view bytes) { return digest(name, std::vector<std::string_view>{bytes}); }

ov::Result<bool> sm2Verify(X509* cert, std::string_view message, std::string_view signature, std::string_view userId) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) {
        ERR_clear_error();
        return ov::Error("证书中没有公钥");
    }
    if (!EVP_PKEY_is_a(key, "SM2")) return ov::Error("证书的公钥不是 SM2 公钥");
    // r || s as the bare form some producers write: DER it for OpenSSL.
    std::string der(signature);
    if (signature.size() == 64 && static_cast<unsigned char>(signature[0]) != 0x30) {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
        BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
        ECDSA_SIG_set0(sig, r, s);
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(sig, &out);
        ECDSA_SIG_free(sig);
        if (n <= 0) return ov::Error("签名值格式不正确");
        der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        OPENSSL_free(out);
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (!pctx) return ov::Error(opensslError());
    if (EVP_PKEY_CTX_set1_id(pctx, userId.data(), userId.size()) != 1) {
        EVP_PKEY_CTX_free(pctx);
        return ov::Error(opensslError());
    }
    EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx);  // the context now owns pctx
    if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SM3", nullptr, nullptr, key, nullptr) != 1) {
        EVP_PKEY_CTX_free(pctx);
        return ov::Error(opensslError());
    }
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_PKEY_CTX_free(pctx);
    ERR_clear_error();
    return rc == 1;
}

ov::Result<bool> rsaVerify(X509* cert, const char* digestName, const std::vector<std::string_view>& pieces,
                           std::string_view signature) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) {
        ERR_clear_error();
        return ov::Error("证书中没有公钥");
    }
    if (!EVP_PKEY_is_a(key, "RSA")) return ov::Error("证书的公钥不是 RSA 公钥");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, digestName, nullptr, nullptr, key, nullptr) != 1)
        return ov::Error(opensslError());
    for (auto piece : pieces)
        if (EVP_DigestVerifyUpdate(ctx.get(), piece.data(), piece.size()) != 1) return ov::Error(opensslError());
    const int rc = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size());
    ERR_clear_error();
    return rc == 1;
}

std::string opensslError() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "未知错误";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace signatures

namespace signatures {

ov::Result<RootCertificates> readRootCertificates(std::string_view bytes) {
    if (bytes.size() > (std::size_t{1} << 20)) return ov::Error("文件过大（上限 1 MB）");
    auto certs = certificatesIn(bytes);
    if (certs.empty()) return ov::Error("不是证书文件");
    RootCertificates out;
    for (auto& cert : certs) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert.get());
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        out.pem.append(data, static_cast<std::size_t>(n > 0 ? n : 0));
        BIO_free(bio);
        out.names.push_back(nameText(X509_get_subject_name(cert.get())));
    }
    return out;
}

}  // namespace signatures
