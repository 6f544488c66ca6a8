#include "clientlib/auth/causes.h"

#include <cerrno>
#include <curl/curl.h>
#include <zip.h>

namespace auth {

std::string systemCauseText(int err) {
    switch (err) {
        case ENOENT: return "文件不存在";
        case EACCES:
        case EPERM: return "没有访问权限";
        case ENOSPC: return "磁盘空间不足";
#ifdef EDQUOT
        case EDQUOT: return "超出磁盘配额";
#endif
        case EROFS: return "磁盘为只读";
        case EISDIR: return "是文件夹，不是文件";
        case ENOTDIR: return "路径中有一段不是文件夹";
        case ELOOP: return "链接层级过多（链接形成循环）";
        case ENAMETOOLONG: return "文件名或路径过长";
        case EIO: return "读写出错（磁盘或存储介质故障）";
        case EMFILE:
        case ENFILE: return "打开的文件过多";
        case ENOMEM: return "内存不足";
        case EBUSY: return "文件正被占用";
        case EEXIST: return "文件已存在";
        case ENOTEMPTY: return "文件夹不为空";
        case EXDEV: return "不能跨磁盘移动";
        case ETXTBSY: return "程序正在运行，无法写入";
        case EFBIG: return "文件过大";
        case ENXIO:
        case ENODEV: return "设备不可用";
        case EAGAIN: return "资源暂时不可用";
        default: return "系统错误 " + std::to_string(err);
    }
}

std::string curlCauseText(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST: return "找不到服务器（请检查网络连接）";
        case CURLE_COULDNT_RESOLVE_PROXY: return "找不到代理服务器";
        case CURLE_COULDNT_CONNECT: return "无法连接服务器（网络不通或服务器未响应）";
        case CURLE_OPERATION_TIMEDOUT: return "连接超时";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED: return "安全连接（TLS）失败";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return "服务器证书无法验证（安全连接失败）";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "网络连接中断";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return "地址无效";
        case CURLE_TOO_MANY_REDIRECTS: return "重定向次数过多";
        case CURLE_WRITE_ERROR: return "写入接收的数据失败";
        case CURLE_OUT_OF_MEMORY: return "内存不足";
        case CURLE_ABORTED_BY_CALLBACK: return "已取消";
        case CURLE_FILESIZE_EXCEEDED: return "文件超出大小上限";
        case CURLE_BAD_CONTENT_ENCODING: return "服务器返回的数据无法解码";
        default: return "网络错误 " + std::to_string(curlCode);
    }
}

std::string zipCauseText(int zipCode) {
    switch (zipCode) {
        case ZIP_ER_NOZIP: return "不是 ZIP 压缩包，或已损坏";
        case ZIP_ER_INCONS: return "压缩包已损坏（目录与内容不一致）";
        case ZIP_ER_CRC: return "压缩包已损坏（校验不符）";
        case ZIP_ER_EOF:
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA: return "压缩包已损坏（数据不完整）";
        case ZIP_ER_EXISTS: return "压缩包内有重名的条目";
        case ZIP_ER_COMPNOTSUPP: return "压缩方式不受支持";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return "压缩包已加密";
        case ZIP_ER_OPEN: return "无法打开压缩包";
        case ZIP_ER_READ:
        case ZIP_ER_SEEK: return "读取压缩包出错";
        case ZIP_ER_NOENT: return "文件不存在";
        case ZIP_ER_MEMORY: return "内存不足";
        case ZIP_ER_MULTIDISK: return "不支持分卷压缩包";
        default: return "压缩包错误 " + std::to_string(zipCode);
    }
}

std::string withDetail(const std::string& text, const std::string& original) {
    if (original.empty() || original == text) return text;
    return text + kDetailPrefix + original;
}

std::string leadingCause(const ov::Error& error) {
    const ov::Error* inner = &error;
    while (inner->cause()) inner = inner->cause();
    std::string text = inner->message();
    text = text.substr(0, text.find('\n'));
    const auto colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(0, colon);
}

}  // namespace auth
