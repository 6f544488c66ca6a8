#include "shell/win/webview2_runtime.h"

#include <curl/curl.h>

#include <windows.h>
#include <objbase.h>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/win_text.h"

namespace shell::win {
namespace {

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, LPWSTR* version);
using CompareVersionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR a, PCWSTR b, int* result);

// Whole-download ceiling: the bootstrapper is under 2 MiB.
constexpr long kDownloadSeconds = 300;
constexpr curl_off_t kMaxBootstrapperBytes = 64 << 20;

struct Download {
    auth::FileHandle file;
    std::optional<ov::Error> error;
    curl_off_t bytes = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t len = size * count;
    d->bytes += static_cast<curl_off_t>(len);
    if (d->bytes > kMaxBootstrapperBytes) {
        d->error = ov::Error("文件过大");
        return 0;
    }
    if (auto err = d->file.writeAll(data, len)) {
        d->error = *err;
        return 0;
    }
    return len;
}

ov::Status download(const std::string& url, const std::string& path) {
    Download d;
    if (auto err = d.file.createForWriting(path)) return err;
    CURL* curl = curl_easy_init();
    if (!curl) return ov::Error("curl_easy_init failed");
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kDownloadSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    const auto closed = d.file.close();
    if (d.error) return d.error;
    if (rc != CURLE_OK) return ov::Error(errorText[0] ? errorText : curl_easy_strerror(rc));
    return closed;
}

}  // namespace

ov::Result<RuntimeCheck> checkRuntime(const std::string& loaderPath) {
    const auto failed = [&](DWORD code) {
        return ov::Error::wrap("加载 WebView2Loader.dll 失败", auth::win32Error("load", loaderPath, code));
    };
    HMODULE loader = ::LoadLibraryW(auth::widen(loaderPath).c_str());
    if (!loader) return failed(::GetLastError());
    auto getVersion = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    auto compare = reinterpret_cast<CompareVersionsFn>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CompareBrowserVersions")));
    if (!getVersion || !compare) return failed(ERROR_PROC_NOT_FOUND);
    RuntimeCheck check;
    LPWSTR version = nullptr;
    // Fails (file not found) when no runtime is installed, for the machine
    // or for this user.
    if (FAILED(getVersion(nullptr, &version)) || !version) {
        if (version) ::CoTaskMemFree(version);
        return check;
    }
    check.version = auth::narrow(version);
    int order = 0;
    const std::wstring minimum = auth::widen(kMinimumRuntimeVersion);
    check.state = SUCCEEDED(compare(version, minimum.c_str(), &order)) && order < 0 ? RuntimeState::TooOld
                                                                                     : RuntimeState::Present;
    ::CoTaskMemFree(version);
    return check;
}

std::string offerText(const RuntimeCheck& check) {
    const std::string found = check.state == RuntimeState::TooOld
                                  ? "本机的 Microsoft Edge WebView2 运行时版本过旧（" + check.version + "）。"
                                  : "本机未安装 Microsoft Edge WebView2 运行时。";
    return found + "Omvex发票打印助手需要它来显示界面。\n\n是否现在下载并安装？";
}

ov::Result<OfferOutcome> offerRuntimeInstall(const RuntimeCheck& check, const InstallOffer& offer) {
    if (!offer.ask || !offer.ask(offerText(check))) return OfferOutcome::Declined;
    if (auto err = auth::makeDirs(offer.workDir)) return ov::Error::wrap("下载 WebView2 运行时安装程序失败", *err);
    const std::string installer = auth::textOf(auth::pathOf(offer.workDir) / "MicrosoftEdgeWebview2Setup.exe");
    if (auto err = download(offer.bootstrapperUrl, installer))
        return ov::Error::wrap("下载 WebView2 运行时安装程序失败", *err);
    // The bootstrapper's own switches: install without its own questions.
    std::wstring commandLine = L"\"" + auth::widen(installer) + L"\" /silent /install";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(auth::widen(installer).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process))
        return ov::Error::wrap("启动 WebView2 运行时安装程序失败", auth::win32Error("start", installer, ::GetLastError()));
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    return OfferOutcome::InstallerRan;
}

}  // namespace shell::win
