/*
 * Decides whether start-up can go on with a WebView2 runtime. It checks for one, offers the
 * installation when the check finds none or an old one, and checks again after the installer ends.
 * Questions and failures appear in message boxes without an owner, as no window exists yet.
 */
#include "shell/win/runtime_offer.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "build_config.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"
#include "shell/win/webview2_runtime.h"

namespace shell::win {
namespace {

constexpr const wchar_t* kCaption = L"Omvex发票打印助手";

// Test builds download the bootstrapper from a loopback server the tests
// run; a shipped build only ever from Microsoft.
std::string bootstrapperUrl(Logger& logger) {
#if OV_TEST_BUILD
    if (const char* url = std::getenv("OV_TEST_WEBVIEW2_BOOTSTRAPPER_URL")) {
        const std::string text(url);
        // Only a value that starts with one of these prefixes is used; any other is logged and the
        // built-in address returned.
        if (text.rfind("http://127.0.0.1:", 0) == 0 || text.rfind("http://localhost:", 0) == 0) return text;
        logger.error("OV_TEST_WEBVIEW2_BOOTSTRAPPER_URL 只能是本机地址: " + text);
    }
#else
    (void)logger;
#endif
    return kBootstrapperUrl;
}

std::string downloadFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    // The call returns 0 on failure and the needed size when the buffer is too small, so only 1 to
    // MAX_PATH is a usable length. Otherwise the current folder serves as the base.
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    const std::string base = n > 0 && n <= MAX_PATH ? auth::narrow(std::wstring(temp, n)) : std::string(".");
    return auth::textOf(auth::pathOf(base) / "omvex-invoice-print-webview2");
}

}  // namespace

std::string hex(long code) {
    char text[16];
    // The cast prints a negative status as its bit pattern: -2147467259 becomes "80004005".
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(code));
    return text;
}

void showStartError(Logger& logger, const std::string& message) {
    logger.error(message);
    ::MessageBoxW(nullptr, auth::widen(message).c_str(), kCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

ov::Result<bool> ensureRuntime(const std::string& loaderPath, const std::string& title, Logger& logger) {
#if OV_TEST_BUILD
    // The tests of the window itself, where no runtime can be had (Wine):
    // the window opens and its view's creation fails as it would on Windows.
    if (const char* assume = std::getenv("OV_TEST_ASSUME_WEBVIEW2_RUNTIME"); assume && std::string(assume) == "1") {
        logger.info("测试: 不检查 WebView2 运行时");
        return true;
    }
#endif
    auto check = checkRuntime(loaderPath);
    // The one place an error is returned; later failures are shown to the user here and come back
    // as false.
    if (!check.ok()) return ov::Error::wrap("无法显示界面", check.error());
    if (check->state == RuntimeState::Present) {
        logger.info("WebView2 运行时 " + check->version);
        return true;
    }
    logger.info(check->state == RuntimeState::TooOld ? "WebView2 运行时过旧: " + check->version
                                                     : "未找到 WebView2 运行时");
    const std::wstring caption = auth::widen(title.empty() ? std::string("Omvex发票打印助手") : title);
    InstallOffer offer;
    offer.bootstrapperUrl = bootstrapperUrl(logger);
    offer.workDir = downloadFolder();
    // Captures `caption` by reference, so the offer must not be used after this function returns.
    offer.ask = [&](const std::string& question) {
        return ::MessageBoxW(nullptr, auth::widen(question).c_str(), caption.c_str(),
                             MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
    };
    auto outcome = offerRuntimeInstall(*check, offer);
    if (!outcome.ok()) {
        showStartError(logger, outcome.error().message());
        return false;
    }
    if (*outcome == OfferOutcome::Declined) {
        logger.info("未安装 WebView2 运行时，程序退出");
        return false;
    }
    logger.info("WebView2 运行时安装程序已结束");
    // The installer's end does not prove that the runtime is there, so it is looked up again.
    auto again = checkRuntime(loaderPath);
    if (again.ok() && again->state == RuntimeState::Present) return true;
    showStartError(logger, "Microsoft Edge WebView2 运行时尚未安装完成，请在安装完成后重新启动Omvex发票打印助手。");
    return false;
}

}  // namespace shell::win
