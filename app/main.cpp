#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/arg_dispatch.h"
#include "app/normal_mode.h"
#include "app/per_user_copy.h"
#include "app/sheets_process.h"
#include "app/update_install.h"
#include "build_config.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Started by the app itself for the merged PDF and printing (sheets_process.h).
    if (app::isSheetsWorker(args)) return app::runSheetsWorker(args);
    if (auto helper = helperModeArgs(args)) {
        runUpdateHelper(helper->source, helper->target, helper->work);  // ends the process
    }
    if (isVersionQuery(args)) {
        std::cout << OV_APP_VERSION << '\n';
        return 0;
    }
    if (isHelpQuery(args)) {
        std::cout << helpText(OV_APP_VERSION);
        return 0;
    }

    static shell::Logger logger(OV_LOG_ERRORS_ONLY ? shell::LogLevel::Error : shell::LogLevel::Info);
    // An installed program the user cannot write runs the user's own, newer
    // copy that its updates went to (per_user_copy.h).
    if (auto self = runningExecutablePath()) {
        if (auto copy = perUserCopyToRun(*self, OV_APP_VERSION, logger)) {
            args[0] = *copy;
            std::vector<char*> copyArgv;
            for (auto& a : args) copyArgv.push_back(a.data());
            copyArgv.push_back(nullptr);
            ::execv(copy->c_str(), copyArgv.data());
            logger.error("无法启动用户目录中的新版本，改用系统安装的版本: " + *copy + ": " + std::strerror(errno));
            args[0] = argv[0];
        }
    }
    runNormalMode(shell::run, &kEmbeddedAssets, logger, commandLineFiles(args));  // ends the process
}
