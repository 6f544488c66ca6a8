#pragma once
// One window per user and configuration: a second start hands its files to
// the window already open and ends. The same contract as shell/gtk's.
//
// Platform-specific: on Windows a named mutex in the session's namespace
// ("Local\") marks the holder, and a named pipe of the same key takes the
// request. Both names carry a digest of the user's configuration folder
// (%AppData%), so starts with different configurations never meet; the
// pipe refuses remote clients, and the system removes both with the process.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/logger.h"

namespace shell::win {

struct OpenRequest {
    std::vector<std::string> paths;
};

class SingleInstance {
public:
    enum class Claim {
        Primary,     // this process holds the key and serves later starts
        HandedOver,  // a window already open took the request: end now
        Alone,       // the key is held by something that does not answer as
                     // this tool would: run a window of our own, serving none
    };

    // The key of this user's configuration folder.
    static std::string keyName();

    SingleInstance(std::string name, Logger& logger);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Claim claim(const OpenRequest& request);

    // Answers later starts on a thread of its own; each accepted request is
    // passed to onOpen on that thread (the caller queues it onto the UI).
    void serve(std::function<void(OpenRequest)> onOpen);

    // Lets go of the key (for the new version an update starts), and takes
    // it back when that did not happen.
    void release();
    void resume();

private:
    struct Server;
    bool takeMutex();

    std::string name_;
    Logger& logger_;
    void* mutex_ = nullptr;
    std::function<void(OpenRequest)> onOpen_;
    std::unique_ptr<Server> server_;
};

}  // namespace shell::win
