#pragma once
#include <string>
#include <string_view>

#include "clientlib/auth/error.h"

namespace auth {

// Standard base64 ("+", "/", "=" padding, no line breaks).
std::string encodeBase64(std::string_view bytes);
// Strict standard base64; anything else is an error.
ov::Result<std::string> decodeBase64(std::string_view text);

}  // namespace auth
