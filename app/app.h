#pragma once
// The bound object: the methods the page calls, and the start-up and shut-down
// steps of the shell.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/error.h"
#include "shell/shell.h"

class App {
public:
    App() = default;

    void startup(shell::Context& ctx);
    void shutdown();

    // Bound methods (JSON adapters in boundMethods()).
    ov::Result<std::vector<auth::InvoiceFileData>> OpenInvoiceFiles();
    ov::Result<std::vector<auth::InvoiceFileData>> LoadInvoiceFiles(const std::vector<std::string>& paths);
    ov::Result<std::string> SaveGeneratedFile(const std::string& fileName, const std::string& content,
                                              const std::string& targetDir);
    ov::Status PrintPreviewWindow();
    ov::Result<auth::UpdateCheckResult> CheckAppUpdate();
    ov::Status SubmitWish(const std::string& feature, const std::string& phone);
    ov::Status StartAppUpdate(const std::string& url);

    // The directory a generated file goes to for the page's target directory
    // ("pdf", "xlsx", blank or absolute); see app/save_location.h. For every
    // method that saves what the page names by such a target.
    std::string saveDirectory(const std::string& targetDir) const;

    // The table handed to the shell: method name -> JSON adapter.
    std::map<std::string, shell::BoundMethod> boundMethods();

    shell::Context* context() const { return ctx_.load(); }
    auth::APIClient* authClient() const { return authClient_.load(); }

private:
    // Written once by startup(), then only read (bound calls run on other threads).
    std::atomic<shell::Context*> ctx_{nullptr};
    std::atomic<auth::APIClient*> authClient_{nullptr};
    std::unique_ptr<auth::APIClient> ownedClient_;
};
