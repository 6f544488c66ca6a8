#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/arg_dispatch.h"
#include "app/update_install.h"
#include "build_config.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto helper = helperModeArgs(args)) {
        runUpdateHelper(helper->source, helper->target, helper->work);  // ends the process
    }

    static shell::Logger logger(OV_LOG_ERRORS_ONLY ? shell::LogLevel::Error : shell::LogLevel::Info);
    App app;
    shell::Options options;
    options.title = std::string("Omvex发票打印助手 ") + OV_APP_VERSION;
    options.minWidth = 800;
    options.minHeight = 600;
    options.background = {232, 239, 253, 1};
    options.assets = &kEmbeddedAssets;
    options.methods = app.boundMethods();
    options.onStartup = [&app](shell::Context& ctx) { app.startup(ctx); };
    options.onShutdown = [&app] { app.shutdown(); };
    options.logger = &logger;

    if (auto err = shell::run(options)) {
        std::cerr << "应用启动失败: " << err->message() << '\n';
    }
    return 0;
}
