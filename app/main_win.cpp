// The Windows program's entry (invoice-print.exe, GUI subsystem, wide
// command line): the modes of main.cpp in the same order, its arguments
// read as UTF-8 from the wide command line.
#include <windows.h>

#include <string>
#include <vector>

#include "app/arg_dispatch.h"
#include "app/normal_mode.h"
#include "app/per_user_copy.h"
#include "app/sheets_process.h"
#include "app/spawn_win.h"
#include "app/update_install.h"
#include "build_config.h"
#include "clientlib/auth/api_client.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/win_text.h"
#include "shell/shell.h"
#include "shell/win/log_file.h"
#include "shell/win/runtime_offer.h"

namespace {

// A GUI program has no console of its own: "--version" and "--help" answer
// in the console it was started from, if any, else on the handle it was
// given (a script's pipe).
void printToCaller(const std::string& text) {
    ::AttachConsole(ATTACH_PARENT_PROCESS);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(out, &mode)) {
        const std::wstring wide = auth::widen(text);
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(auth::narrow(argv[i]));
    // Started by the app itself for the merged PDF and printing (sheets_process.h).
    if (app::isSheetsWorker(args)) return app::runSheetsWorker(args);
    if (auto helper = helperModeArgs(args)) {
        runUpdateHelper(helper->source, helper->target, helper->work);  // ends the process
    }
    if (isVersionQuery(args)) {
        printToCaller(std::string(OV_APP_VERSION) + "\n");
        return 0;
    }
    if (isHelpQuery(args)) {
        printToCaller(helpText(OV_APP_VERSION));
        return 0;
    }

    static shell::Logger logger(OV_LOG_ERRORS_ONLY ? shell::LogLevel::Error : shell::LogLevel::Info,
                                shell::win::openLogFile(auth::appConfigDir(auth::defaultClientConfig())));
    // An installed program the user cannot write runs the user's own, newer
    // copy that its updates went to (per_user_copy.h): started in its place
    // with the same arguments, and this start ends.
    if (auto self = runningExecutablePath()) {
        if (auto copy = perUserCopyToRun(*self, OV_APP_VERSION, logger)) {
            std::vector<std::string> copyArgs = args;
            copyArgs[0] = *copy;
            auto started = app::startWindowsProcess(copyArgs, {});
            if (started.ok()) {
                ::CloseHandle(started->hThread);
                ::CloseHandle(started->hProcess);
                return 0;
            }
            logger.error("无法启动用户目录中的新版本，改用安装的版本: " + started.error().message());
        }
    }
    // Normal mode reports a failed start on standard error, which a GUI
    // program does not have: the user is told in a message box too.
    const RunShell run = [](const shell::Options& options) {
        auto err = shell::run(options);
        if (err) shell::win::showStartError(*options.logger, "应用启动失败: " + err->message());
        return err;
    };
    runNormalMode(run, &kEmbeddedAssets, logger, commandLineFiles(args));  // ends the process
}
