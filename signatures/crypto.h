#pragma once
// The OpenSSL pieces both formats need: certificates described and checked
// against the roots the user added, digests, SM2 and RSA verification.

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "clientlib/auth/error.h"
#include "signatures/report.h"

namespace signatures {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

struct Options {
    // Root certificates (PEM or DER, several in one PEM file) the user chose;
    // "" when none: the chain is then not checked, and said so.
    std::string rootsFile;
};

// A DER certificate, or the cause ("证书格式不正确").
ov::Result<Certificate> certificateFrom(std::string_view der);

// Subject, issuer and validity; the chain to one of the user's roots at
// `signedAt` (0: now), the other certificates the signature carries helping.
CertificateInfo describe(X509* cert, const Options& options, const std::vector<X509*>& carried = {},
                         std::time_t signedAt = 0);

// "YYYY-MM-DD HH:MM:SS" in Beijing time for a UTC time.
std::string beijingTime(std::time_t utc);
// "YYYYMMDDHHMMSS…" (the digits of PDF dates and of the seal structures'
// times) as a time_t, read as UTC; -1 when the text does not start so.
std::time_t timeFromDigits(std::string_view text);
// An ASN.1 time (UTCTime or GeneralizedTime) as a UTC time_t; -1 if malformed.
std::time_t asn1Time(const ASN1_TIME* time);

// The digest of `bytes` by OpenSSL's name ("SM3", "SHA256", "SHA1"); "" when
// the library does not know the name.
std::string digest(const char* name, std::string_view bytes);
// The digest of several pieces laid end to end.
std::string digest(const char* name, const std::vector<std::string_view>& pieces);

// Whether `signature` (DER SEQUENCE { r, s } or r || s of 32 bytes each) is
// the SM2 signature with SM3 of `message` by the key of `cert`, under the
// signer's user id. An error when the key is no SM2 key.
ov::Result<bool> sm2Verify(X509* cert, std::string_view message, std::string_view signature,
                           std::string_view userId = "1234567812345678");
// Whether `signature` is the PKCS#1 v1.5 signature with `digestName` of the
// pieces by the key of `cert`.
ov::Result<bool> rsaVerify(X509* cert, const char* digestName, const std::vector<std::string_view>& pieces,
                           std::string_view signature);

// The text of the last OpenSSL error on this thread (and the queue cleared).
std::string opensslError();

}  // namespace signatures

namespace signatures {

// Root certificates from a file the user chose (PEM, one or more, or one
// DER certificate) as PEM text to keep, with the name of each; an error
// ("不是证书文件", "文件过大") for anything else.
struct RootCertificates {
    std::string pem;
    std::vector<std::string> names;
};
ov::Result<RootCertificates> readRootCertificates(std::string_view bytes);

}  // namespace signatures
