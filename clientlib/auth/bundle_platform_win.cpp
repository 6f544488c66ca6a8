// Platform-specific: the Windows side of bundle_platform.h.
#include "clientlib/auth/bundle_platform.h"

#include <windows.h>

#include "clientlib/auth/win_text.h"

namespace auth {

namespace {

bool convertFrom(UINT codePage, std::string_view raw, std::string& out) {
    const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()),
                                        nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()), wide.data(), n);
    out = narrow(wide);
    return true;
}

}  // namespace

bool convertToUtf8(std::string_view raw, TextEncoding encoding, std::string& out) {
    out.clear();
    if (raw.empty()) return true;
    if (encoding == TextEncoding::Utf8) return convertFrom(CP_UTF8, raw, out);
    // GBK (936) first, which is what Chinese Windows archivers write; then
    // the whole of GB18030 (54936), which contains it. Wine lacks a proper
    // 54936 table, and GBK names decode the same either way.
    return convertFrom(936, raw, out) || convertFrom(54936, raw, out);
}

ov::Result<zip_t*> openArchiveFile(const std::string& path) {
    const std::wstring wide = widen(path);
    // The same refusal as for any invoice file: pipes and devices are not
    // waited on, folders are not archives.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32Error("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = ::GetFileInformationByHandle(h, &info) && ::GetFileType(h) == FILE_TYPE_DISK &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    if (!regular) return ov::Error("不是普通文件: " + path);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_win32w_create(wide.c_str(), 0, -1, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return ov::Error(text);
    }
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za && zip_error_code_zip(&error) == ZIP_ER_EXISTS) {
        // Two entries of one name: read entry by entry without the check, as
        // on the other platforms (bundle_platform_posix.cpp says why).
        zip_error_fini(&error);
        zip_error_init(&error);
        za = zip_open_from_source(source, ZIP_RDONLY, &error);
    }
    if (!za) {
        zip_source_free(source);  // only taken over when the open succeeds
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return ov::Error(text);
    }
    zip_error_fini(&error);
    return za;
}

}  // namespace auth
