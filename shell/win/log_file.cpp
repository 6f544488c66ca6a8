/*
 * Picks the stream for log lines, falling back to std::cerr when the folder or the file cannot be
 * had.
 */
#include "shell/win/log_file.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"

namespace shell::win {
namespace {

constexpr std::uintmax_t kMaxLogBytes = 1 << 20;

}  // namespace

std::ostream& openLogFile(const std::string& dir) {
    if (dir.empty() || auth::makeDirs(dir, 0700)) return std::cerr;
    const std::filesystem::path file = auth::pathOf(dir) / "invoice-print.log";
    std::error_code ec;
    // On failure file_size returns the largest value, which passes the size test; `!ec` keeps a
    // missing file from being renamed.
    if (std::filesystem::file_size(file, ec) > kMaxLogBytes && !ec)
        std::filesystem::rename(file, auth::pathOf(dir) / "invoice-print.old.log", ec);
    static std::ofstream log;
    log.open(file, std::ios::app | std::ios::binary);
    if (!log) return std::cerr;
    return log;
}

}  // namespace shell::win
