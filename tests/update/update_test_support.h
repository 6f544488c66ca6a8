#pragma once
// Shared helpers of the self-update tests: a recording host context, private
// temporary directories, file helpers and a zip writer.

#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/update_install.h"
#include "clientlib/auth/fs_path.h"
#include "shell/shell.h"
#include "test_platform.h"

namespace updtest {

namespace fs = std::filesystem;

struct Event {
    std::string name;
    shell::Json payload;
};

// A host context without a window: keeps every event and log line.
class RecordingContext final : public shell::Context {
public:
    RecordingContext() : logger_(shell::LogLevel::Info, log_) {}

    void emit(const std::string& name, const shell::Json& payload) override {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back({name, payload});
    }
    ov::Result<std::vector<std::string>> openMultipleFiles(const shell::OpenDialogOptions&) override {
        return std::vector<std::string>{};
    }
    ov::Result<shell::PrintOutcome> printWindow(const shell::PrintOptions&) override { return shell::PrintOutcome{}; }
    ov::Result<shell::PrintOutcome> printPdfFile(const shell::PdfPrint&) override { return shell::PrintOutcome{}; }
    void setAlwaysOnTop(bool) override {}
    void revealFile(const std::string&) override {}
    shell::Logger& logger() override { return logger_; }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    // Only read once the writers are done.
    std::string logText() const { return log_.str(); }

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
    std::ostringstream log_;
    shell::Logger logger_;
};

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        const fs::path made = ovtest::makeTempDir();
        if (made.empty()) throw std::runtime_error("cannot make a temporary folder");
        path_ = auth::textOf(made);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(auth::pathOf(path_), ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(auth::pathOf(path).parent_path());
    std::ofstream(auth::pathOf(path), std::ios::binary | std::ios::trunc) << content;
    fs::permissions(auth::pathOf(path), mode);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(auth::pathOf(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Relative path -> content ("<dir>" for directories) of a whole tree.
inline std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(auth::pathOf(root))) return out;
    for (const auto& e : fs::recursive_directory_iterator(auth::pathOf(root))) {
        std::string rel = auth::textOf(fs::relative(e.path(), auth::pathOf(root)));
        out[rel] = e.is_directory() ? "<dir>" : readFile(auth::textOf(e.path()));
    }
    return out;
}

// Names in dir that start with prefix.
inline std::vector<std::string> entriesWithPrefix(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(auth::pathOf(dir))) {
        std::string name = auth::textOf(e.path().filename());
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0644;             // mode recorded for a Unix entry; without file type bits a regular file
    bool dir = false;
    zip_uint8_t opsys = ZIP_OPSYS_UNIX;
};

// Writes the entries in the given order (the archive's central directory order).
inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(za, nullptr) << "zip_open " << code;
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (e.dir) {
            idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            ASSERT_NE(src, nullptr);
            idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (idx < 0) zip_source_free(src);
        }
        ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
        const unsigned type = (e.mode & S_IFMT) != 0 ? 0u : (e.dir ? S_IFDIR : S_IFREG);
        zip_uint32_t attr = e.opsys == ZIP_OPSYS_UNIX ? (type | e.mode) << 16 : (e.dir ? 0x10u : 0x20u);
        ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, e.opsys, attr), 0);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// Programs the kernel starts directly; /bin/sh runs them and exits.
inline std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

}  // namespace updtest
