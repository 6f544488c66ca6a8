#include "signatures/verify.h"

#include "signatures/ofd_signatures.h"
#include "signatures/pdf_signatures.h"

namespace signatures {

FileSignatures verifyInvoiceFile(std::string_view bytes, const Options& options) {
    const Deadline deadline;
    // "%PDF-" may follow some junk; readers look for it in the first kilobyte.
    if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return verifyPdf(bytes, options, deadline);
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return verifyOfd(bytes, options, deadline);
    return summarize({});
}

}  // namespace signatures
