#pragma once
// Small text helpers shared by the client and the bound methods.

#include <cstddef>
#include <optional>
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

// A name stored as bytes of unknown encoding (a Linux file name, a ZIP
// entry name) as text to show: as it is when it is valid UTF-8, else read
// as GBK (GB18030, of which GBK is a part), as Chinese Windows writes names;
// a name that is neither keeps its printable ASCII and shows every other
// byte as "\xAB"; each part of a path on its own. Only for showing: the
// bytes themselves find the file.
std::string readableName(std::string_view raw);
// The same name as text only where it decodes (UTF-8, else GBK).
std::optional<std::string> decodedName(std::string_view raw);

// Whether readableName() shows the name as the very bytes it is, i.e. it is
// valid UTF-8 (so text carriers such as JSON keep it without help).
bool isUtf8Name(std::string_view raw);

}  // namespace auth
