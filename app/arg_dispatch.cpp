#include "app/arg_dispatch.h"

#include "clientlib/auth/fs_path.h"

#include <filesystem>

std::optional<HelperArgs> helperModeArgs(const std::vector<std::string>& argv) {
    if (argv.size() < 5 || argv[1] != "--install-update") return std::nullopt;
    return HelperArgs{argv[2], argv[3], argv[4]};
}

bool isVersionQuery(const std::vector<std::string>& argv) { return argv.size() == 2 && argv[1] == "--version"; }

bool isHelpQuery(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "--") return false;
        if (argv[i] == "--help" || argv[i] == "-h") return true;
    }
    return false;
}

std::string helpText(const std::string& version) {
    return "用法: omvex-invoice-print [选项] [文件或文件夹…]\n"
           "Omvex发票打印助手 " + version + "：电子发票（PDF、OFD、XML、PNG、JPEG、ZIP）合并打印\n"
           "\n"
           "  文件或文件夹   启动时导入，如同拖到窗口上；已有窗口打开时交给那个窗口\n"
           "  --             其后的参数都是文件，即使以 - 开头\n"
           "  -h, --help     显示本帮助并退出\n"
           "  --version      显示版本并退出\n";
}

std::vector<std::string> commandLineFiles(const std::vector<std::string>& argv) {
    std::vector<std::string> files;
    bool options = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (arg.empty() || (options && arg[0] == '-')) continue;
        // UTF-8 both ways (a narrow path is the system's code page on Windows).
        std::error_code ec;
        auto absolute = std::filesystem::absolute(auth::pathOf(arg), ec);
        files.push_back(ec ? arg : auth::textOf(absolute.lexically_normal()));
    }
    return files;
}
