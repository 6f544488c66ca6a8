#pragma once
// One window per user and configuration: a second start hands its files to
// the window already open and ends. The contract and the request's text are
// the same on every platform; how the key is held and the request travels
// is each backend's (shell/gtk/single_instance.cpp: an abstract Unix socket;
// shell/win/single_instance.cpp: a named mutex and a named pipe).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/logger.h"

namespace shell {

// What a start hands over: absolute paths, and (Linux) the launcher's
// startup notification id so the window that takes them may come to the front.
struct OpenRequest {
    std::vector<std::string> paths;
    std::string startupId;
};

class SingleInstance {
public:
    enum class Claim {
        Primary,     // this process holds the key and serves later starts
        HandedOver,  // a window already open took the request: end now
        Alone,       // the key is held by something that does not answer as
                     // this tool would: run a window of our own, serving none
    };

    // The key of this process's user and configuration folder (and, on
    // Linux, display).
    static std::string keyName();

    SingleInstance(std::string name, Logger& logger);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands `request` to the holder of the key, or takes the key.
    Claim claim(const OpenRequest& request);

    // Answers later starts on a thread of its own; each accepted request is
    // passed to onOpen on that thread (the caller queues it onto the UI).
    void serve(std::function<void(OpenRequest)> onOpen);

    // Lets go of the key so that another process (the new version an update
    // starts) can take it, and takes it back when that did not happen.
    void release();
    void resume();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The request's text on the way, read within these bounds on both ends, so
// a stuck or hostile peer delays a start by seconds at most.
namespace instance_wire {

inline constexpr std::size_t kMaxRequestBytes = 1 << 20;
inline constexpr std::size_t kMaxPaths = 10000;
inline constexpr int kReadTimeoutMs = 3000;
inline constexpr int kReplyTimeoutMs = 5000;
// What the holder answers once it has the request.
inline constexpr const char* kReply = "ok";

// One JSON object {"paths": [...], "startupId": "..."}; each path in the
// page's escaped form (JSON holds no text that is not UTF-8), which gives
// the same bytes back.
std::string requestText(const OpenRequest& request);
// The request in `text`, or nothing when it is not one (too many paths, a
// path that is not text).
std::optional<OpenRequest> parseRequest(const std::string& text);

}  // namespace instance_wire

}  // namespace shell
