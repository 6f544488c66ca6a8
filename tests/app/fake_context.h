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
    // The settings a print answers it went out with ("": none to keep).
    std::string settingsAnswer;
    // Print as to a printer that does not take PDF (the document drawn again).
    bool drawPages = false;
    // The print dialog is cancelled.
    bool cancelPrint = false;

    void emit(const std::string& name, const shell::Json& payload) override {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(name, payload);
    }
    ov::Result<std::vector<std::string>> openMultipleFiles(const shell::OpenDialogOptions& options) override {
        std::lock_guard<std::mutex> lock(mu);
        dialogs.push_back(options);
        return dialogAnswer;
    }
    ov::Result<shell::PrintOutcome> printWindow(const shell::PrintOptions& options) override {
        std::lock_guard<std::mutex> lock(mu);
        ++prints;
        printOptions.push_back(options);
        if (printAnswer) return *printAnswer;
        if (cancelPrint) return shell::PrintOutcome{};
        return shell::PrintOutcome{true, settingsAnswer};
    }
    ov::Result<shell::PrintOutcome> printPdfFile(const shell::PdfPrint& print) override {
        std::lock_guard<std::mutex> lock(mu);
        printOptions.push_back(print.options);
        std::string path = print.path;
        if (drawPages) {
            // A printer that does not take PDF: what it would draw.
            auto drawn = print.drawable();
            if (!drawn) return drawn.error();
            path = *drawn;
        }
        std::ifstream in(path, std::ios::binary);
        printedFiles.emplace_back(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                                  print.pages);
        if (printAnswer) return *printAnswer;
        if (cancelPrint) return shell::PrintOutcome{};
        return shell::PrintOutcome{true, settingsAnswer};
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
    std::vector<std::pair<std::string, int>> printedFiles;  // bytes of each printed file, its sheets
    std::vector<shell::PrintOptions> printOptions;  // what each print was asked with
    std::ostringstream logText;
    shell::Logger log{shell::LogLevel::Info, logText};
};

}  // namespace ovtest
