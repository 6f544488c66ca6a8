#pragma once
// The seals of an OFD invoice (GB/T 38540 SES_Signature v1 and v4, as
// OFD.xml -> Signatures.xml -> Signature.xml name them): every reference's
// digest against the package's file, the SM2 signature of the signed data
// with the signer's certificate, the seal maker's own signature, the time.

#include <ctime>
#include <string_view>

#include "signatures/crypto.h"
#include "signatures/limits.h"
#include "signatures/report.h"

namespace signatures {

FileSignatures verifyOfd(std::string_view bytes, const Options& options, const Deadline& deadline);

// The parts of an SES_Signature that verification needs, read from DER
// (exposed for tests that build their own structures).
struct SesSignature {
    int version = 0;                  // 4, or 1 for the older layout (GM/T 0031); 0 for PKCS#7 (GM/T 0010)
    std::string toSign;               // the DER TBS_Sign the signer signed (PKCS#7: its signed attributes)
    std::string_view signerCert;      // DER X.509
    std::string_view signature;       // the signature value
    std::string_view dataHash;        // the digest of the signed document part (PKCS#7: its messageDigest)
    std::string propertyInfo;         // the signed part's path (Signature.xml)
    std::string time;                 // when signed, as the structure says
    std::time_t signedAt = 0;         // the same as UTC (0: not known), for the chain as it stood then
    std::string sealName;
    // The seal and its maker's signature over it.
    std::string_view sealInfo;        // DER SES_SealInfo
    std::string_view makerCert;
    std::string_view makerSignature;
    std::string_view sealCertAndAlgorithm;  // v4: cert and algorithm id, signed with the seal information
};
ov::Result<SesSignature> parseSesSignature(std::string_view der);

}  // namespace signatures
