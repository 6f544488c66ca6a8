#pragma once
// Small text helpers shared by the client and the bound methods.

#include <cstddef>
#include <string>
#include <string_view>

namespace auth {

// Removes white space at both ends. "White space" is the Unicode set (ASCII
// blanks, NBSP, the ideographic space U+3000, …) so that a text trimmed here
// agrees with one trimmed by the page (String.prototype.trim). The byte-order
// mark is not white space here: a state file starting with one is damaged.
std::string trimSpace(std::string_view text);

// Number of Unicode code points in UTF-8 text; a stray byte counts as one.
std::size_t codePointCount(std::string_view text);

std::string toLowerASCII(std::string_view text);

}  // namespace auth
