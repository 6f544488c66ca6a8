#pragma once
// Chinese texts for the causes the system and the libraries report (an errno,
// a libcurl code, a libzip code), so that every message the user reads is
// Chinese down to its cause. The library's or system's own text is kept as a
// detail on a last line "详情: …" (for support), which the page shows as a
// tooltip or behind 详情, never as the message itself.

#include <string>

#include "clientlib/auth/error.h"

namespace auth {

// The line that carries the original text of a cause.
inline constexpr const char* kDetailPrefix = "\n详情: ";

// The Chinese text of an errno value ("文件不存在"); for a value without one
// of its own, "系统错误 N".
std::string systemCauseText(int err);

// The Chinese text of a libcurl result code (no network, host not found,
// timeout, TLS, …); "网络错误 N" for one without a text of its own.
std::string curlCauseText(int curlCode);

// The Chinese text of a libzip error code (damaged archive, duplicate entry
// names, …); "压缩包错误 N" for one without a text of its own.
std::string zipCauseText(int zipCode);

// `text` with `original` kept as its detail line (none when it is empty or
// says the same).
std::string withDetail(const std::string& text, const std::string& original);

// The innermost cause of an error as the user reads it, without its path,
// its detail or the steps around it ("没有访问权限"), for lists that name the
// file beside it.
std::string leadingCause(const ov::Error& error);

}  // namespace auth
