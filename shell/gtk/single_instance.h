#pragma once
// One window per user, display and configuration: a second start hands its
// files to the window already open and ends.
//
// Platform-specific: on Linux the key is an abstract Unix socket whose name is
// a digest of the user id, the display and the configuration directory. It
// needs no session bus, goes away with the process that holds it (nothing
// stale to clean up), and two starts with different configuration
// directories or displays (the end-to-end tests give every run its own) never
// meet. Both ends check that the other side runs as the same user.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/logger.h"

namespace shell::gtk {

// What a start hands over: absolute paths, and the launcher's startup
// notification id (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN) so the window
// that takes them may come to the front.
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

    // The key of this process's user, display and configuration directory.
    static std::string keyName();

    explicit SingleInstance(std::string name, Logger& logger);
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
    struct Shared;
    bool listen();
    void startAccepting();

    std::string name_;
    Logger& logger_;
    std::shared_ptr<Shared> shared_;
};

// The request of this process: its own paths and the launcher's startup id.
OpenRequest requestOfThisStart(const std::vector<std::string>& paths);

}  // namespace shell::gtk
