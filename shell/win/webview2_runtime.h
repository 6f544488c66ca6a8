#pragma once
// The Microsoft Edge WebView2 runtime: whether it is installed, and the
// offer to download and install it when it is not (or is too old).
//
// Platform-specific: Windows only. The loader (WebView2Loader.dll, from the
// SDK) ships beside the program and is loaded at run time, so the program's
// own import table names only system DLLs.

#include <functional>
#include <string>

#include "clientlib/auth/error.h"

namespace shell::win {

// The oldest runtime the window's calls need: the print dialog
// (ICoreWebView2_16) and the dropped files' objects came with 115; an older
// one is offered an update as a missing one is offered the runtime.
inline constexpr const char* kMinimumRuntimeVersion = "115.0.1901.177";

// Microsoft's evergreen bootstrapper, which installs the runtime for the
// machine or the user.
inline constexpr const char* kBootstrapperUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

enum class RuntimeState { Present, Missing, TooOld };

struct RuntimeCheck {
    RuntimeState state = RuntimeState::Missing;
    std::string version;  // the installed runtime's, when there is one
};

// Asks the loader at `loaderPath` for the installed runtime's version.
// Errors: "加载 WebView2Loader.dll 失败: …" when the loader cannot be used.
ov::Result<RuntimeCheck> checkRuntime(const std::string& loaderPath);

// The offer's question to the user, for the state found.
std::string offerText(const RuntimeCheck& check);

struct InstallOffer {
    std::string bootstrapperUrl = kBootstrapperUrl;
    std::string workDir;  // the bootstrapper is downloaded here
    // Puts the question to the user; true to install.
    std::function<bool(const std::string& question)> ask;
};

enum class OfferOutcome { Declined, InstallerRan };

// Puts the offer; on yes downloads the bootstrapper, starts it and waits
// until it has ended (it installs in a minute or two; start-up then checks
// for the runtime again). Errors: "下载 WebView2 运行时安装程序失败: …",
// "启动 WebView2 运行时安装程序失败: …".
ov::Result<OfferOutcome> offerRuntimeInstall(const RuntimeCheck& check, const InstallOffer& offer);

}  // namespace shell::win
