// A small Windows program the update tests install and start. Each start
// adds a line to "<its own file>.ran": the working folder, then the
// arguments. "--wait FILE" keeps it running until FILE exists (a running
// program whose file the update moves aside). "--install-update SOURCE
// TARGET WORK" is the host's helper mode, as the real program has it.
// "--hand-over KEY PATH..." claims the single-instance key with the paths
// and ends with 10 when they were handed over, 11 when it holds the key,
// 12 when it is alone. "--sheets-worker …" is the host's sheets worker, as
// the real program starts it. "--version" prints OV_TEST_STAND_IN_VERSION
// ("hang": never answers; "orphan:V": answers V and leaves a child of its
// own holding the output, whose process id it writes to the file
// OV_TEST_STAND_IN_ORPHAN_PID for the test to end it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "app/arg_dispatch.h"
#include "app/sheets_process.h"
#include "app/update_install.h"
#include "shell/win/single_instance.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"

namespace {

void leaveAChildHoldingTheOutput(const wchar_t* self) {
    const char* pidFile = std::getenv("OV_TEST_STAND_IN_ORPHAN_PID");
    if (!pidFile) return;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Waits for a file nobody makes: it runs until the test ends it.
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" --wait \"" + auth::widen(std::string(pidFile) + ".never") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &child))
        return;
    std::ofstream(auth::pathOf(pidFile), std::ios::binary) << child.dwProcessId;
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(auth::narrow(argv[i]));
    if (app::isSheetsWorker(args)) return app::runSheetsWorker(args);
    if (args.size() == 2 && args[1] == "--version") {
        const char* version = std::getenv("OV_TEST_STAND_IN_VERSION");
        if (version && std::string(version) == "hang") ::Sleep(INFINITE);
        std::string answer = version ? version : "";
        if (answer.rfind("orphan:", 0) == 0) {
            answer.erase(0, 7);
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
            leaveAChildHoldingTheOutput(argv[0]);
            return 0;
        }
        std::printf("%s\n", answer.c_str());
        return 0;
    }
    if (auto helper = helperModeArgs(args)) runUpdateHelper(helper->source, helper->target, helper->work);

    if (args.size() >= 3 && args[1] == "--hand-over") {
        shell::Logger logger;
        shell::win::SingleInstance instance(args[2], logger);
        switch (instance.claim({std::vector<std::string>(args.begin() + 3, args.end())})) {
            case shell::win::SingleInstance::Claim::HandedOver: return 10;
            case shell::win::SingleInstance::Claim::Primary: return 11;
            case shell::win::SingleInstance::Claim::Alone: return 12;
        }
    }

    auto self = runningExecutablePath();
    if (!self) return 2;
    {
        std::ofstream ran(auth::pathOf(*self + ".ran"), std::ios::app | std::ios::binary);
        ran << auth::textOf(std::filesystem::current_path());
        for (std::size_t i = 1; i < args.size(); ++i) ran << '|' << args[i];
        ran << '\n';
    }
    if (args.size() == 3 && args[1] == "--wait") {
        while (!std::filesystem::exists(auth::pathOf(args[2]))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
