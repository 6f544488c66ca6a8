// One window per key: the first start holds it, a later one hands its request
// over and is told to end, a released key passes on, keys of other displays
// or configurations never meet, and peers that send nonsense (or nothing)
// neither stop the holder nor hold a start up for long.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/request_inbox.h"

#include "shell/gtk/single_instance.h"

namespace {

using shell::gtk::OpenRequest;
using shell::gtk::SingleInstance;
using namespace std::chrono_literals;

std::string uniqueName() {
    std::random_device rd;
    return "omvex-invoice-print-test/" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

using Inbox = ovtest::Inbox<shell::gtk::OpenRequest>;

int connectRaw(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, LaterStartsHandTheirFilesToTheHolder) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    Inbox inbox;
    SingleInstance first(name, logger);
    ASSERT_EQ(first.claim({{"/own.pdf"}, ""}), SingleInstance::Claim::Primary);
    first.serve([&](OpenRequest r) { inbox.put(std::move(r)); });

    SingleInstance second(name, logger);
    // The second a GBK name too ("发票.pdf"), as unpacked on Linux from an
    // archive made on Chinese Windows: it arrives byte for byte.
    EXPECT_EQ(second.claim({{"/a/发票.pdf", "/b/folder", "/c/\xb7\xa2\xc6\xb1.pdf"}, "launcher-id_TIME42"}),
              SingleInstance::Claim::HandedOver);
    SingleInstance third(name, logger);
    EXPECT_EQ(third.claim({{}, ""}), SingleInstance::Claim::HandedOver);
    ASSERT_TRUE(inbox.waitFor(2));
    std::lock_guard<std::mutex> lock(inbox.mu);
    EXPECT_EQ(inbox.requests[0].paths, (std::vector<std::string>{"/a/发票.pdf", "/b/folder", "/c/\xb7\xa2\xc6\xb1.pdf"}));
    EXPECT_EQ(inbox.requests[0].startupId, "launcher-id_TIME42");
    EXPECT_TRUE(inbox.requests[1].paths.empty());
    EXPECT_EQ(log.str(), "");
}

TEST(SingleInstance, AReleasedKeyPassesToTheNextStartAndCanBeTakenBack) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    SingleInstance old(name, logger);
    ASSERT_EQ(old.claim({}), SingleInstance::Claim::Primary);
    old.serve([](OpenRequest) {});
    old.release();
    {
        // The new version an update starts takes the key.
        SingleInstance fresh(name, logger);
        EXPECT_EQ(fresh.claim({}), SingleInstance::Claim::Primary);
    }
    // The update failed instead: the old window serves again.
    Inbox inbox;
    old.serve([&](OpenRequest r) { inbox.put(std::move(r)); });
    old.resume();
    SingleInstance later(name, logger);
    EXPECT_EQ(later.claim({{"/x.pdf"}, ""}), SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(inbox.waitFor(1));
}

TEST(SingleInstance, KeysDependOnTheDisplayAndTheConfigurationDirectory) {
    auto keyWith = [](const char* display, const char* config) {
        ::setenv("DISPLAY", display, 1);
        ::setenv("XDG_CONFIG_HOME", config, 1);
        return SingleInstance::keyName();
    };
    const std::string a = keyWith(":1", "/tmp/run-a/config");
    EXPECT_EQ(a.rfind("omvex-invoice-print/", 0), 0u);
    EXPECT_LT(a.size(), sizeof(sockaddr_un::sun_path) - 1);
    EXPECT_EQ(keyWith(":1", "/tmp/run-a/config"), a);
    EXPECT_NE(keyWith(":2", "/tmp/run-a/config"), a);
    EXPECT_NE(keyWith(":1", "/tmp/run-b/config"), a);
}

TEST(SingleInstance, NonsenseFromAPeerNeitherStopsTheHolderNorDelaysAStartLong) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    Inbox inbox;
    SingleInstance holder(name, logger);
    ASSERT_EQ(holder.claim({}), SingleInstance::Claim::Primary);
    holder.serve([&](OpenRequest r) { inbox.put(std::move(r)); });

    for (const std::string junk : {std::string("not json"), std::string("{\"paths\": 3}"),
                                   std::string("{\"paths\": [1]}"), std::string(2 << 20, '[')}) {
        int fd = connectRaw(name);
        ASSERT_GE(fd, 0);
        (void)!::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char reply[8];
        EXPECT_LE(::recv(fd, reply, sizeof reply, 0), 0) << "no \"ok\" for nonsense";
        ::close(fd);
    }
    // A peer that connects and says nothing is dropped after a few seconds;
    // meanwhile real starts are served.
    int silent = connectRaw(name);
    ASSERT_GE(silent, 0);
    SingleInstance start(name, logger);
    EXPECT_EQ(start.claim({{"/ok.pdf"}, ""}), SingleInstance::Claim::HandedOver);
    ASSERT_TRUE(inbox.waitFor(1));
    ::close(silent);
    std::lock_guard<std::mutex> lock(inbox.mu);
    EXPECT_EQ(inbox.requests.size(), 1u);
}

TEST(SingleInstance, AHolderThatNeverAnswersLeavesTheStartAlone) {
    std::ostringstream log;
    shell::Logger logger(shell::LogLevel::Info, log);
    const std::string name = uniqueName();
    // Something holds the key and accepts, but never answers.
    int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(squatter, 4), 0);
    SingleInstance start(name, logger);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(start.claim({{"/a.pdf"}, ""}), SingleInstance::Claim::Alone);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 8s);
    EXPECT_EQ(log.str(), "ERR | 单实例: 已打开的窗口没有应答，本次单独打开窗口\n");
    ::close(squatter);
}

}  // namespace
