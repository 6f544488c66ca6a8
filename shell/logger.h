#pragma once
#include <iostream>
#include <mutex>
#include <string>

namespace shell {

enum class LogLevel { Info, Error };

// Writes "INF | " / "ERR | " lines to standard error. The release build passes
// only error lines (minimum level set by the caller).
class Logger {
public:
    explicit Logger(LogLevel minimum = LogLevel::Info, std::ostream& out = std::cerr)
        : minimum_(minimum), out_(out) {}

    void info(const std::string& line) { write(LogLevel::Info, line); }
    void error(const std::string& line) { write(LogLevel::Error, line); }

    void write(LogLevel level, const std::string& line) {
        if (level < minimum_) return;
        std::lock_guard<std::mutex> lock(mu_);
        out_ << (level == LogLevel::Info ? "INF | " : "ERR | ") << line << '\n' << std::flush;
    }

private:
    LogLevel minimum_;
    std::ostream& out_;
    std::mutex mu_;
};

}  // namespace shell
