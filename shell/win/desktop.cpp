// The desktop's own services: showing a saved file in Explorer, selected
// (what "explorer /select," does), opening a file in its default program,
// and the Documents folder.
#include <string>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "clientlib/auth/win_text.h"
#include "shell/win/shell_state.h"
#include "shell/win/ui_thread.h"

namespace shell::win {
namespace {

// Explorer's own call for "/select,": the file's folder opened with the file
// selected, without starting a program by a command line.
HRESULT selectInExplorer(const std::string& path) {
    PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(auth::widen(path).c_str());
    if (!item) return E_INVALIDARG;
    const HRESULT hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ::ILFree(item);
    return hr;
}

// The shell calls want an apartment on the calling thread; a bound call's
// thread has none of its own.
struct Apartment {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Apartment() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
};

}  // namespace

void WinContext::revealFile(const std::string& path) {
    ui::invoke([path]() { selectInExplorer(path); });
}

ov::Status WinContext::showInFileManager(const std::string& path) {
    Apartment apartment;
    const HRESULT hr = selectInExplorer(path);
    if (SUCCEEDED(hr)) return std::nullopt;
    logger().info("资源管理器未响应: 0x" + std::to_string(hr));
    return ov::Error("没有可用的文件管理器");
}

ov::Status WinContext::openWithDefaultApp(const std::string& path) {
    Apartment apartment;
    const std::wstring file = auth::widen(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info)) return std::nullopt;
    logger().info("打开文件失败: " + auth::win32Error("open", path, ::GetLastError()).message());
    return ov::Error("没有可打开此文件的程序");
}

std::string WinContext::documentsDir() {
    PWSTR folder = nullptr;
    std::string dir;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &folder)) && folder)
        dir = auth::narrow(folder);
    ::CoTaskMemFree(folder);
    return dir;
}

}  // namespace shell::win
