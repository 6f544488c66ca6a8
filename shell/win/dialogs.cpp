// The native multi-file open dialog (IFileOpenDialog), shown on the UI
// thread while the calling thread waits for the answer.
#include <future>
#include <string>
#include <vector>

#include <windows.h>
#include <shobjidl.h>

#include "clientlib/auth/win_text.h"
#include "shell/win/shell_state.h"
#include "shell/win/ui_thread.h"

namespace shell::win {
namespace {

// Runs on the UI thread. Cancelling gives an empty list, not an error, so a caller tells the two
// apart by the result's state.
ov::Result<std::vector<std::string>> showOpenDialog(HWND owner, const OpenDialogOptions& options) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.put()));
    if (FAILED(hr) || !dialog) return ov::Error("无法打开文件选择窗口 (0x" + std::to_string(hr) + ")");
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    flags |= FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (options.showHiddenFiles) flags |= FOS_FORCESHOWHIDDEN;
    dialog->SetOptions(flags);
    if (!options.title.empty()) dialog->SetTitle(auth::widen(options.title).c_str());
    // The filter specs below hold bare pointers into these strings, so the texts are all widened
    // before the first pointer is taken: growing the vector afterwards could move them. Two
    // filters give four texts, paired as 0 with 1 and 2 with 3.
    std::vector<std::wstring> texts;
    for (const auto& f : options.filters) {
        texts.push_back(auth::widen(f.displayName));
        texts.push_back(auth::widen(f.pattern));
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    hr = dialog->Show(owner);
    std::vector<std::string> files;
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return files;
    if (FAILED(hr)) return ov::Error("无法打开文件选择窗口 (0x" + std::to_string(hr) + ")");
    ComPtr<IShellItemArray> items;
    DWORD count = 0;
    if (FAILED(dialog->GetResults(items.put())) || !items || FAILED(items->GetCount(&count))) return files;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        PWSTR path = nullptr;
        // An item without a file system path is left out, so the list can be shorter than `count`.
        // The path is allocated by the shell and freed here once it has been converted.
        if (SUCCEEDED(items->GetItemAt(i, item.put())) && item &&
            SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
            files.push_back(auth::narrow(path));
            ::CoTaskMemFree(path);
        }
    }
    return files;
}

}  // namespace

ov::Result<std::vector<std::string>> WinContext::openMultipleFiles(const OpenDialogOptions& options) {
    // The promise is shared between this call and the closure queued for the UI thread.
    auto done = std::make_shared<std::promise<ov::Result<std::vector<std::string>>>>();
    auto future = done->get_future();
    auto state = state_;
    ui::invoke([state, done, options]() {
        // Tested when the closure runs, since the window can close while it is queued. Both
        // branches set the promise, or get() below would never return.
        if (!isAlive(state)) {
            done->set_value(ov::Error("窗口已关闭"));
            return;
        }
        done->set_value(showOpenDialog(state->window, options));
    });
    return future.get();
}

}  // namespace shell::win
