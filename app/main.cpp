#include <string>
#include <vector>

#include "app/arg_dispatch.h"
#include "app/normal_mode.h"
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

    static shell::Logger logger(OV_LOG_ERRORS_ONLY ? shell::LogLevel::Error : shell::LogLevel::Info);
    runNormalMode(shell::run, &kEmbeddedAssets, logger);  // ends the process
}
