#include "app/normal_mode.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/app.h"
#include "clientlib/auth/api_client.h"
#include "clientlib/auth/local_files.h"
#include "build_config.h"
#include "clientlib/auth/fs_path.h"

void endProcessNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

void runNormalMode(const RunShell& run, const shell::AssetTable* assets, shell::Logger& logger,
                   std::vector<std::string> openPaths) {
    // Lives in this frame, which is never left: the process ends below.
    App app;
    shell::Options options;
    options.title = std::string("Omvex发票打印助手 ") + OV_APP_VERSION;
    options.minWidth = 800;
    options.minHeight = 600;
    options.background = {232, 239, 253, 1};
    options.assets = assets;
    options.methods = app.boundMethods();
    options.sourceFile = [&app](const std::string& id, std::uint64_t offset, std::uint64_t length) {
        return app.sourceBody(id, offset, length);
    };
    options.onStartup = [&app](shell::Context& ctx) { app.startup(ctx); };
    options.onShutdown = [&app] { app.shutdown(); };
    options.logger = &logger;
    options.openPaths = std::move(openPaths);
    options.windowPlaceFile =
        auth::textOf(auth::pathOf(auth::appConfigDir(auth::defaultClientConfig())) / "window.ini");

    if (auto err = run(options)) {
        std::cerr << "应用启动失败: " << err->message() << '\n';
        // A desktop or script that started it learns that it did not start.
        endProcessNow(1);
    }
    endProcessNow(0);
}
