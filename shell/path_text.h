#pragma once
// File paths as page text and back.
//
// Platform-specific: a Linux path is bytes, while the page's strings are
// Unicode. A name unpacked from an archive made on a Chinese Windows system
// is often GBK, which is not UTF-8, and would reach the page with
// replacement characters and come back naming no file. Such a path crosses
// as a NUL (which no path can hold) followed by its bytes, each byte outside
// printable ASCII and every "%" written as "%XX". The page only hands paths
// back, so every path returns exactly as it left. Valid UTF-8 paths cross as
// they are.

#include <string>
#include <string_view>

#include "clientlib/auth/error.h"

namespace shell {

std::string pathToPageText(std::string_view path);

// The path that a page text names: an escaped text undone, any other text
// as it is. A NUL-led text that is not a well-formed escape is an error.
ov::Result<std::string> pathFromPageText(std::string_view text);

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool isUtf8(std::string_view text);

}  // namespace shell
