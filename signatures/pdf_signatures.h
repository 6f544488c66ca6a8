#pragma once
// The signatures inside a PDF invoice: each one's byte ranges hashed and its
// CMS (adbe.pkcs7.detached, adbe.pkcs7.sha1) or bare RSA signature
// (adbe.x509.rsa_sha1) checked with the certificate it carries; whether the
// ranges cover the file, and what was appended after the signed revision.

#include <string_view>

#include "signatures/crypto.h"
#include "signatures/limits.h"
#include "signatures/report.h"

namespace signatures {

FileSignatures verifyPdf(std::string_view bytes, const Options& options, const Deadline& deadline);

}  // namespace signatures
