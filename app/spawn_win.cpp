#include "app/spawn_win.h"

#include <algorithm>
#include <memory>

#include "clientlib/auth/win_text.h"

namespace app {

std::wstring quotedArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

ov::Result<PROCESS_INFORMATION> startWindowsProcess(const std::vector<std::string>& argv, const WinSpawn& spawn) {
    if (argv.empty()) return auth::win32Error("start", "", ERROR_INVALID_PARAMETER);
    std::wstring commandLine;
    for (const auto& a : argv) {
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += quotedArgument(auth::widen(a));
    }
    const std::wstring program = auth::widen(argv[0]);
    const std::wstring dir = auth::widen(spawn.workingDir);

    std::vector<HANDLE> handed;
    for (HANDLE h : {spawn.in, spawn.out, spawn.err})
        if (h && std::find(handed.begin(), handed.end(), h) == handed.end()) handed.push_back(h);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::unique_ptr<char[]> attributes;
    DWORD flags = spawn.flags | CREATE_UNICODE_ENVIRONMENT;
    if (!handed.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes = std::make_unique<char[]>(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
        if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
            !::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
                                         handed.size() * sizeof(HANDLE), nullptr, nullptr))
            return auth::win32Error("start", argv[0], ::GetLastError());
        for (HANDLE h : handed) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = spawn.in;
        startup.StartupInfo.hStdOutput = spawn.out;
        startup.StartupInfo.hStdError = spawn.err;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, !handed.empty(), flags,
                                          nullptr, dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &process);
    const DWORD code = ::GetLastError();
    if (startup.lpAttributeList) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    for (HANDLE h : handed) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!started) return auth::win32Error("start", argv[0], code);
    return process;
}

}  // namespace app
