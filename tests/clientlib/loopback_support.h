#pragma once
// Shared pieces of the client tests: a real HTTP server on 127.0.0.1 that
// records what it receives, and a temporary directory that goes away again.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clientlib/auth/fs_path.h"
#include "test_platform.h"

namespace ovtest {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    bool hasContentType = false;
    std::string contentType;
};

// Started on an ephemeral port; handlers are registered on `server` before start().
class LoopbackServer {
public:
    httplib::Server server;

    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0) << "cannot bind a loopback port";
        run();
    }
    // On a port of the caller's choosing (the build's own API address);
    // false when it is taken.
    bool startOn(int port) {
        if (!server.bind_to_port("127.0.0.1", port)) return false;
        port_ = port;
        run();
        return true;
    }
    void stop() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void record(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back({req.method, req.path, req.body, req.has_header("Content-Type"),
                             req.get_header_value("Content-Type")});
    }
    std::vector<ReceivedRequest> received() {
        std::lock_guard<std::mutex> lock(mu_);
        return received_;
    }

private:
    // stop() does nothing until the accept loop runs, so this waits for it
    // however long a loaded machine takes to start the thread (or for the
    // loop to have ended already, which a wait for the loop alone would
    // never see).
    void run() {
        ended_ = false;
        thread_ = std::thread([this] {
            server.listen_after_bind();
            ended_ = true;
        });
        while (!server.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int port_ = 0;
    std::atomic<bool> ended_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<ReceivedRequest> received_;
};

class TempDir {
public:
    TempDir() : path_(makeTempDir()) {}
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return auth::textOf(path_); }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullptr, removes) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old, hadOld_ = true;
        setEnv(name_, value);
    }
    ~ScopedEnv() { setEnv(name_, hadOld_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Points the user's configuration directory at a temporary one for one test.
class ScopedConfigHome {
public:
    explicit ScopedConfigHome(const std::string& dir) : env_(kConfigHomeVariable, dir.c_str()) {}

private:
    ScopedEnv env_;
};

inline std::string readFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << p;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ovtest
