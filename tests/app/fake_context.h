#pragma once
// A stand-in for the shell's context handle: records what the App asks of it.

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace ovtest {

class FakeContext : public shell::Context {
public:
    // What the next open dialog answers (an empty list is a cancel).
    ov::Result<std::vector<std::string>> dialogAnswer = std::vector<std::string>{};
    ov::Status printAnswer;

    void emit(const std::string& name, const shell::Json& payload) override {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(name, payload);
    }
    ov::Result<std::vector<std::string>> openMultipleFiles(const shell::OpenDialogOptions& options) override {
        std::lock_guard<std::mutex> lock(mu);
        dialogs.push_back(options);
        return dialogAnswer;
    }
    ov::Status printWindow() override {
        std::lock_guard<std::mutex> lock(mu);
        ++prints;
        return printAnswer;
    }
    ov::Status printPdfFile(const std::string& path, double zoom) override {
        std::lock_guard<std::mutex> lock(mu);
        std::ifstream in(path, std::ios::binary);
        printedFiles.emplace_back(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), zoom);
        return printAnswer;
    }
    void setAlwaysOnTop(bool) override {}
    void revealFile(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mu);
        revealed.push_back(path);
    }
    std::string documentsDir() override {
        std::lock_guard<std::mutex> lock(mu);
        return documents;
    }
    shell::Logger& logger() override { return log; }

    std::mutex mu;
    std::vector<std::pair<std::string, shell::Json>> events;
    std::vector<shell::OpenDialogOptions> dialogs;
    std::vector<std::string> revealed;
    std::string documents;  // what documentsDir() answers
    int prints = 0;
    std::vector<std::pair<std::string, double>> printedFiles;  // bytes of each printed file, zoom
    std::ostringstream logText;
    shell::Logger log{shell::LogLevel::Info, logText};
};

}  // namespace ovtest
