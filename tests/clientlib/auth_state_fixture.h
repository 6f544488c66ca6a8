#pragma once
// The fixture of the state-file tests: a temporary configuration folder.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/loopback_support.h"

namespace ovtest {

namespace fs = std::filesystem;

inline const char* const kIdPattern = "device-[0-9a-f]{32}";

inline std::string fileText(const std::string& id) { return "{\n  \"deviceId\": \"" + id + "\"\n}"; }

class AuthStateTest : public ::testing::Test {
protected:
    TempDir tmp_;
    ScopedConfigHome home_{tmp_.str()};
    auth::APIClient client_{auth::ClientConfig{}};

    fs::path dir() const { return tmp_.path() / "ov_auth"; }
    fs::path file() const { return dir() / "auth_state.json"; }
    fs::path backup() const { return dir() / "auth_state.json.bak"; }

    void seed(const std::string& bytes) {
        fs::create_directories(dir());
        writeFileBytes(file(), bytes);
    }
    std::string load() {
        auto state = client_.loadOrCreateAuthState();
        EXPECT_TRUE(state.ok()) << state.error().message();
        return state.ok() ? state->DeviceID : std::string();
    }
    // With the folder lock held elsewhere (taken before this is called), a
    // first load must wait: the holder makes the identity, `release` lets
    // the lock go, and the waiting load must find that identity.
    void expectFirstLoadWaitsForTheHolder(const std::function<void()>& release) {
        std::atomic<bool> done{false};
        std::string id;
        std::thread caller([&] {
            auto state = client_.loadOrCreateAuthState();
            if (state.ok()) id = state->DeviceID;
            done = true;
        });
        // Nothing to wait for but time: the load must still be blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load());
        EXPECT_FALSE(fs::exists(file()));
        writeFileBytes(file(), fileText("device-from-elsewhere"));
        release();
        caller.join();
        EXPECT_EQ(id, "device-from-elsewhere");
    }
};

}  // namespace ovtest
