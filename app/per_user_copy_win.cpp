// The parts of per_user_copy.h that start programs and ask the system.
#include "app/per_user_copy.h"

#include <algorithm>
#include <chrono>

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

    // The answer is read here, between short waits for the end: a program
    // that leaves a child of its own holding the pipe never closes its
    // writing end, so the pipe's end cannot be what ends the reading. Once
    // the program itself has ended, all it wrote is in the pipe.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    bool tooLong = false, exited = false;
    for (;;) {
        DWORD ready = 0;
        const bool open = ::PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &ready, nullptr);
        if (open && ready > 0) {
            char buf[256];
            DWORD n = 0;
            if (!::ReadFile(readEnd.h, buf, std::min<DWORD>(ready, sizeof buf), &n, nullptr)) break;
            out.append(buf, n);
            if (out.size() > kMaxVersionText + 2) {
                tooLong = true;
                break;
            }
            continue;
        }
        if (exited) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const auto step = open ? std::min(left, std::chrono::milliseconds(10)) : left;
        exited = ::WaitForSingleObject(process.h, static_cast<DWORD>(step.count())) == WAIT_OBJECT_0;
    }
    if (!exited) {
        ::TerminateProcess(process.h, 1);
        ::WaitForSingleObject(process.h, INFINITE);
    }
    if (!exited && !tooLong)
        return ov::Error(program + ": 没有在 " + std::to_string(timeout.count()) + " 毫秒内应答");
    if (tooLong) return ov::Error(program + ": 没有给出版本号");
    DWORD code = 0;
    ::GetExitCodeProcess(process.h, &code);
    if (code != 0) return ov::Error(program + ": 退出状态 " + std::to_string(code));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (!isVersionText(out)) return ov::Error(program + ": 没有给出版本号");
    return out;
}
