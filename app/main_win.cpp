// The Windows program's entry (invoice-print.exe, GUI subsystem, wide
// command line): the same modes as main.cpp in the same order, its
// arguments read as UTF-8 from the wide command line.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/arg_dispatch.h"
#include "app/update_install.h"
#include "build_config.h"
#include "clientlib/auth/api_client.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"
#include "clientlib/auth/win_text.h"
#include "shell/shell.h"
#include "shell/win/log_file.h"
#include "shell/win/runtime_offer.h"

namespace {

// A GUI program has no console of its own: "--version" and "--help" answer
// in the console it was started from, if any, else on the handles it was
// given (a pipe of a script).
void printToCaller(const std::string& text) {
    ::AttachConsole(ATTACH_PARENT_PROCESS);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
        const std::wstring wide = auth::widen(text);
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else if (out && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

// The window with the page, its settings as normal mode gives them.
int runWindow(const std::vector<std::string>& args, shell::Logger& logger) {
    shell::Options options;
    options.title = std::string("Omvex发票打印助手 ") + OV_APP_VERSION;
    options.minWidth = 800;
    options.minHeight = 600;
    options.background = {232, 239, 253, 1};
    options.assets = &kEmbeddedAssets;
    options.logger = &logger;
    options.openPaths = commandLineFiles(args);
    options.windowPlaceFile =
        auth::textOf(auth::pathOf(auth::appConfigDir(auth::defaultClientConfig())) / "window.ini");
    if (auto err = shell::run(options)) {
        shell::win::showStartError(logger, "应用启动失败: " + err->message());
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(auth::narrow(argv[i]));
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
    logger.info("启动 " + std::string(OV_APP_VERSION));
    const int status = runWindow(args, logger);
    std::fflush(nullptr);
    // Bound calls may still run on threads of their own: the process ends
    // here without running destructors, as normal mode does.
    ::ExitProcess(static_cast<UINT>(status));
}
