// The parts of per_user_copy.h that start programs and ask the system.
#include "app/per_user_copy.h"

#include <chrono>
#include <thread>

#include <windows.h>

#include "app/spawn_win.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/win_text.h"

namespace {


struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

}  // namespace

bool userCanReplace(const std::string& executable) {
    // Windows' access rules are lists, not bits: the one sure answer is to
    // make a file there (removed again as it is closed).
    const std::string probe = programFolder(executable) + "/.ov-write-probe-" +
                              auth::sha256Hex(std::to_string(::GetCurrentProcessId()) +
                                              std::to_string(::GetTickCount64())).substr(0, 8);
    HANDLE h = ::CreateFileW(auth::widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

ov::Result<std::string> askVersion(const std::string& program, std::chrono::milliseconds timeout) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 4096)) return auth::win32Error("pipe", program, ::GetLastError());
    Handle readEnd{r}, writeEnd{w};
    app::WinSpawn spawn;
    spawn.out = writeEnd.h;
    // No window of its own: a program that does not know the switch shows nothing while it is asked.
    spawn.flags = CREATE_NO_WINDOW;
    auto started = app::startWindowsProcess({program, "--version"}, spawn);
    ::CloseHandle(writeEnd.h);
    writeEnd.h = nullptr;
    if (!started) return started.error();
    Handle process{started->hProcess};
    ::CloseHandle(started->hThread);

    // The answer is read on a thread of its own; the wait for the end is the
    // one that keeps the time.
    std::string out;
    bool tooLong = false;
    std::thread reader([&] {
        char buf[256];
        for (DWORD n = 0; ::ReadFile(readEnd.h, buf, sizeof buf, &n, nullptr) && n > 0;) {
            if (out.size() + n > kMaxVersionText + 2) {
                tooLong = true;
                return;
            }
            out.append(buf, n);
        }
    });
    const DWORD waited = ::WaitForSingleObject(process.h, static_cast<DWORD>(timeout.count()));
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(process.h, 1);
    ::WaitForSingleObject(process.h, INFINITE);
    reader.join();
    if (waited != WAIT_OBJECT_0 && !tooLong)
        return ov::Error(program + ": 没有在 " + std::to_string(timeout.count()) + " 毫秒内应答");
    if (tooLong) return ov::Error(program + ": 没有给出版本号");
    DWORD code = 0;
    ::GetExitCodeProcess(process.h, &code);
    if (code != 0) return ov::Error(program + ": 退出状态 " + std::to_string(code));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (!isVersionText(out)) return ov::Error(program + ": 没有给出版本号");
    return out;
}
