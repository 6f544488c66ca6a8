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

// What the writer tells as it goes, for a caller that watches it from
// another process: the file it starts reading (so a crash or a hang there can
// be named), and that it is still moving on. Either may be empty.
struct Progress {
    std::function<void(const std::string& name)> file;
    std::function<void()> step;
};

struct WriteOutcome {
    // Non-empty when some PDF pages or images could not be read and the plan
    // carried no image for them: nothing was written, the caller asks for
    // those images.
    std::vector<MissingPage> missing;
};

// Writes the document to `path` (through a temporary file beside it, renamed
// when complete). `logError` receives one line per page placed without its
// annotations. Errors: "生成PDF失败: …" (building), "保存文件失败: …" (writing).
ov::Result<WriteOutcome> writeMergedDocument(const SheetPlan& plan, const std::string& path, const ErrorLog& logError,
                                             const Progress& progress = {});

// The same document in memory; `bytes` is empty when pages are missing.
struct MergedBytes {
    std::vector<MissingPage> missing;
    std::string bytes;
};
ov::Result<MergedBytes> mergedDocumentBytes(const SheetPlan& plan, const ErrorLog& logError,
                                            const Progress& progress = {});

}  // namespace sheets
