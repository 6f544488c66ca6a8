#pragma once
// The merged document: every sheet of the plan as one A4 page, each invoice
// PDF page placed as a form XObject (its own content streams and fonts, its
// printable annotations flattened into it), image invoices as images at
// their own resolution, the divider lines as vector strokes.

#include <functional>
#include <string>
#include <vector>

#include "clientlib/auth/error.h"
#include "sheets/sheet_plan.h"

namespace sheets {

using ErrorLog = std::function<void(const std::string&)>;

struct WriteOutcome {
    // Non-empty when some PDF pages could not be read and the plan carried no
    // image for them: nothing was written, the caller asks for those images.
    std::vector<MissingPage> missing;
};

// Writes the document to `path` (through a temporary file beside it, renamed
// when complete). `logError` receives one line per page placed without its
// annotations. Errors: "生成PDF失败: …" (building), "保存文件失败: …" (writing).
ov::Result<WriteOutcome> writeMergedDocument(const SheetPlan& plan, const std::string& path, const ErrorLog& logError);

}  // namespace sheets
