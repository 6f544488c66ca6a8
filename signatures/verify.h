#pragma once
// Is this invoice file the one its issuer signed? The file's kind is taken
// from its bytes (a PDF or an OFD package); any other kind has no signature
// the tool reads.

#include <string_view>

#include "signatures/crypto.h"
#include "signatures/report.h"

namespace signatures {

FileSignatures verifyInvoiceFile(std::string_view bytes, const Options& options = {});

}  // namespace signatures
