// One window per key on Windows: the first start holds it, later starts (a
// thread here, a process of their own too) hand their requests over, a
// released key passes on, and a holder that does not answer, or a peer
// that sends nonsense, holds nothing up for long.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/request_inbox.h"

#include <windows.h>

#include "app/update_install.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"
#include "shell/win/single_instance.h"

namespace {

using shell::win::OpenRequest;
using shell::win::SingleInstance;
using namespace std::chrono_literals;

std::string uniqueName() {
    std::random_device rd;
    return "omvex-invoice-print-test/" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(rd());
}

using Inbox = ovtest::Inbox<shell::win::OpenRequest>;

// The stand-in program as a second start: its exit code tells the claim.
DWORD secondStart(const std::string& key, const std::vector<std::string>& paths) {
    auto self = runningExecutablePath();
    const std::wstring exe = auth::widen(auth::textOf(auth::pathOf(*self).parent_path() / "stand_in_program.exe"));
    std::wstring line = L"\"" + exe + L"\" --hand-over \"" + auth::widen(key) + L"\"";
    for (const auto& p : paths) line += L" \"" + auth::widen(p) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    ::CloseHandle(pi.hThread);
    DWORD code = 0;
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    return code;
}

TEST(SingleInstanceOnWindows, LaterStartsHandTheirFilesToTheHolder) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    Inbox inbox;
    SingleInstance first(name, logger);
    ASSERT_EQ(first.claim({{"C:\\own.pdf"}}), SingleInstance::Claim::Primary);
    first.serve([&](OpenRequest r) { inbox.put(std::move(r)); });

    SingleInstance second(name, logger);
    EXPECT_EQ(second.claim({{"C:\\发票\\一.pdf", "D:\\folder"}}), SingleInstance::Claim::HandedOver);
    // A program of its own, as a second start from Explorer would be.
    EXPECT_EQ(secondStart(name, {"C:\\进程\\二.ofd"}), 10u);
    SingleInstance third(name, logger);
    EXPECT_EQ(third.claim({{}}), SingleInstance::Claim::HandedOver);
    ASSERT_TRUE(inbox.waitFor(3, 120s));
    std::lock_guard<std::mutex> lock(inbox.mu);
    EXPECT_EQ(inbox.requests[0].paths, (std::vector<std::string>{"C:\\发票\\一.pdf", "D:\\folder"}));
    EXPECT_EQ(inbox.requests[1].paths, (std::vector<std::string>{"C:\\进程\\二.ofd"}));
    EXPECT_TRUE(inbox.requests[2].paths.empty());
    EXPECT_EQ(log.str(), "");
}

TEST(SingleInstanceOnWindows, AReleasedKeyPassesToTheNextStartAndCanBeTakenBack) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    SingleInstance old(name, logger);
    ASSERT_EQ(old.claim({}), SingleInstance::Claim::Primary);
    Inbox inbox;
    old.serve([&](OpenRequest r) { inbox.put(std::move(r)); });
    old.release();
    {
        SingleInstance fresh(name, logger);
        EXPECT_EQ(fresh.claim({}), SingleInstance::Claim::Primary);
    }
    old.resume();
    SingleInstance later(name, logger);
    EXPECT_EQ(later.claim({{"C:\\x.pdf"}}), SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(inbox.waitFor(1, 120s));
}

TEST(SingleInstanceOnWindows, KeysDependOnTheConfigurationFolder) {
    const auto keyWith = [](const wchar_t* appData) {
        ::_wputenv_s(L"APPDATA", appData);
        return SingleInstance::keyName();
    };
    const std::string a = keyWith(L"C:\\Users\\a\\AppData\\Roaming");
    EXPECT_EQ(a.rfind("omvex-invoice-print/", 0), 0u);
    EXPECT_EQ(keyWith(L"C:\\USERS\\A\\AppData\\Roaming"), a) << "Windows folds the case of folder names";
    EXPECT_NE(keyWith(L"C:\\Users\\b\\AppData\\Roaming"), a);
}

TEST(SingleInstanceOnWindows, AHolderThatNeverAnswersLeavesTheStartAlone) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    // Something holds the key but serves no pipe.
    SingleInstance squatter(name, logger);
    ASSERT_EQ(squatter.claim({}), SingleInstance::Claim::Primary);
    SingleInstance start(name, logger);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(start.claim({{"C:\\a.pdf"}}), SingleInstance::Claim::Alone);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    EXPECT_EQ(log.str(), "ERR | 单实例: 已打开的窗口没有应答，本次单独打开窗口\n");
}

TEST(SingleInstanceOnWindows, NonsenseFromAPeerDoesNotStopTheHolder) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    Inbox inbox;
    SingleInstance holder(name, logger);
    ASSERT_EQ(holder.claim({}), SingleInstance::Claim::Primary);
    holder.serve([&](OpenRequest r) { inbox.put(std::move(r)); });
    std::wstring pipe = L"\\\\.\\pipe\\" + auth::widen(name);
    for (auto& c : pipe)
        if (c == L'/') c = L'-';
    for (const std::string junk : {std::string("not json\n"), std::string("{\"paths\": 3}\n"),
                                   std::string("{\"paths\": [1]}\n")}) {
        HANDLE h = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 200 && h == INVALID_HANDLE_VALUE; ++i) {  // the holder makes its next pipe
            h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(pipe.c_str(), 50);
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        ::WriteFile(h, junk.data(), static_cast<DWORD>(junk.size()), &n, nullptr);
        char reply[8];
        EXPECT_FALSE(::ReadFile(h, reply, sizeof reply, &n, nullptr) && n > 0) << "no \"ok\" for nonsense";
        ::CloseHandle(h);
    }
    SingleInstance start(name, logger);
    EXPECT_EQ(start.claim({{"C:\\ok.pdf"}}), SingleInstance::Claim::HandedOver);
    ASSERT_TRUE(inbox.waitFor(1, 120s));
    std::lock_guard<std::mutex> lock(inbox.mu);
    EXPECT_EQ(inbox.requests.size(), 1u);
}

}  // namespace
