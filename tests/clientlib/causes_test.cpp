// The Chinese causes for what the system and the libraries report: each
// mapped cause with its text, the original kept as the detail line.
#include <cerrno>
#include <curl/curl.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "clientlib/auth/causes.h"
#include "clientlib/auth/bundle_platform.h"
#include "clientlib/auth/local_files.h"

namespace {

TEST(Causes, SystemErrorsByErrno) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "文件不存在"},
        {EACCES, "没有访问权限"},
        {EPERM, "没有访问权限"},
        {ENOSPC, "磁盘空间不足"},
        {EROFS, "磁盘为只读"},
        {EISDIR, "是文件夹，不是文件"},
        {ENOTDIR, "路径中有一段不是文件夹"},
        {ELOOP, "链接层级过多（链接形成循环）"},
        {ENAMETOOLONG, "文件名或路径过长"},
        {EIO, "读写出错（磁盘或存储介质故障）"},
        {EMFILE, "打开的文件过多"},
        {ENOMEM, "内存不足"},
        {ENOTEMPTY, "文件夹不为空"},
        {EFBIG, "文件过大"},
        {ETXTBSY, "程序正在运行，无法写入"},
        {12345, "系统错误 12345"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(auth::systemCauseText(err), text) << err;
    // The message a step wraps: the cause and the path, the system's words after.
    EXPECT_EQ(auth::systemError("stat", "/发票/a.pdf", ENOENT).message(),
              "文件不存在: /发票/a.pdf\n详情: stat /发票/a.pdf: No such file or directory");
    EXPECT_EQ(auth::systemError("write", "/out/a.pdf", ENOSPC).message(),
              "磁盘空间不足: /out/a.pdf\n详情: write /out/a.pdf: No space left on device");
}

TEST(Causes, NetworkErrorsByLibcurlCode) {
    const std::pair<CURLcode, const char*> cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, "找不到服务器（请检查网络连接）"},
        {CURLE_COULDNT_RESOLVE_PROXY, "找不到代理服务器"},
        {CURLE_COULDNT_CONNECT, "无法连接服务器（网络不通或服务器未响应）"},
        {CURLE_OPERATION_TIMEDOUT, "连接超时"},
        {CURLE_SSL_CONNECT_ERROR, "安全连接（TLS）失败"},
        {CURLE_PEER_FAILED_VERIFICATION, "服务器证书无法验证（安全连接失败）"},
        {CURLE_SSL_CACERT_BADFILE, "服务器证书无法验证（安全连接失败）"},
        {CURLE_RECV_ERROR, "网络连接中断"},
        {CURLE_GOT_NOTHING, "网络连接中断"},
        {CURLE_URL_MALFORMAT, "地址无效"},
        {CURLE_TOO_MANY_REDIRECTS, "重定向次数过多"},
        {CURLE_OUT_OF_MEMORY, "内存不足"},
        {CURLE_LOGIN_DENIED, "网络错误 67"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(auth::curlCauseText(code), text) << code;
}

TEST(Causes, ArchiveErrorsByLibzipCode) {
    const std::pair<int, const char*> cases[] = {
        {ZIP_ER_NOZIP, "不是 ZIP 压缩包，或已损坏"},
        {ZIP_ER_INCONS, "压缩包已损坏（目录与内容不一致）"},
        {ZIP_ER_CRC, "压缩包已损坏（校验不符）"},
        {ZIP_ER_EOF, "压缩包已损坏（数据不完整）"},
        {ZIP_ER_ZLIB, "压缩包已损坏（数据不完整）"},
        {ZIP_ER_EXISTS, "压缩包内有重名的条目"},
        {ZIP_ER_COMPNOTSUPP, "压缩方式不受支持"},
        {ZIP_ER_ENCRNOTSUPP, "压缩包已加密"},
        {ZIP_ER_NOPASSWD, "压缩包已加密"},
        {ZIP_ER_MULTIDISK, "不支持分卷压缩包"},
        {ZIP_ER_OPEN, "无法打开压缩包"},
        {ZIP_ER_READ, "读取压缩包出错"},
        {ZIP_ER_MEMORY, "内存不足"},
        {ZIP_ER_INVAL, "压缩包错误 18"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(auth::zipCauseText(code), text) << code;
    // libzip's own words stay as the detail.
    EXPECT_EQ(auth::libzipErrorText(ZIP_ER_EXISTS), "压缩包内有重名的条目\n详情: File already exists");
    EXPECT_EQ(auth::libzipErrorText(ZIP_ER_NOZIP), "不是 ZIP 压缩包，或已损坏\n详情: Not a zip archive");
}

TEST(Causes, DetailLineAndLeadingCause) {
    EXPECT_EQ(auth::withDetail("连接超时", "Timeout was reached"), "连接超时\n详情: Timeout was reached");
    EXPECT_EQ(auth::withDetail("连接超时", ""), "连接超时");
    EXPECT_EQ(auth::withDetail("同一句", "同一句"), "同一句");
    // Wrapped by the steps around it, the innermost cause is still found.
    const auto wrapped = ov::Error::wrap("读取文件失败", auth::systemError("open", "/a.pdf", EACCES));
    EXPECT_EQ(wrapped.message(), "读取文件失败: 没有访问权限: /a.pdf\n详情: open /a.pdf: Permission denied");
    EXPECT_EQ(auth::leadingCause(wrapped), "没有访问权限");
    EXPECT_EQ(auth::leadingCause(ov::Error("不是普通文件: /dev/null")), "不是普通文件");
    EXPECT_EQ(auth::leadingCause(ov::Error("空文件")), "空文件");
}

}  // namespace
