#include "shell/win/ui_thread.h"

#include <atomic>
#include <memory>
#include <thread>

#include <windows.h>

namespace shell::win::ui {
namespace {

constexpr UINT kRunMessage = WM_APP + 1;
std::atomic<HWND> gQueue{nullptr};
std::atomic<DWORD> gUiThread{0};

LRESULT CALLBACK queueProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunMessage) {
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
        if (fn && *fn) (*fn)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

bool bindToCurrentThread() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = queueProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"OmvexInvoicePrintQueue";
    ::RegisterClassExW(&cls);
    HWND queue = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                                   nullptr);
    gUiThread.store(::GetCurrentThreadId());
    gQueue.store(queue);
    return queue != nullptr;
}

bool onUiThread() { return ::GetCurrentThreadId() == gUiThread.load(); }

void post(std::function<void()> fn) {
    auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
    HWND queue = gQueue.load();
    // Taken by queueProc; a queue that is gone (the loop has ended) leaves it here.
    if (queue && ::PostMessageW(queue, kRunMessage, 0, reinterpret_cast<LPARAM>(boxed.get()))) boxed.release();
}

void invoke(std::function<void()> fn) {
    if (onUiThread())
        fn();
    else
        post(std::move(fn));
}

}  // namespace shell::win::ui
