#pragma once
// The page's own marks on sheets (the summary sheet's texts and rules) drawn
// as a PDF of their own with cairo and pango: the texts as text in an
// installed CJK font, of which only the glyphs used are embedded, so the
// document reads the same on any machine and its text can be extracted.

#include <string>
#include <vector>

#include "clientlib/auth/error.h"
#include "sheets/sheet_plan.h"

namespace sheets {

// The font family the page lays its texts out for; fontconfig picks the
// nearest installed face when it is missing.
inline constexpr const char* kMarksFontFamily = "Noto Sans CJK SC";

// One page per sheet of `sheets` (in order, each of its sheet's size) with
// that sheet's marks, as the bytes of a PDF file. Errors: "绘制汇总页失败: …".
ov::Result<std::string> marksDocument(const std::vector<const Sheet*>& sheets);

}  // namespace sheets
