#pragma once
// Work that fills a core (reading a page's text, checking a file's
// signatures): at most one piece per core at a time, whatever the page
// asks for; the rest wait their turn on their own bound-call threads.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace app {

class CoreSlots {
public:
    CoreSlots() : free_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}
    CoreSlots(const CoreSlots&) = delete;
    CoreSlots& operator=(const CoreSlots&) = delete;

    // Holds one slot for its lifetime.
    class Held {
    public:
        explicit Held(CoreSlots& slots) : slots_(slots) { slots_.acquire(); }
        ~Held() { slots_.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        CoreSlots& slots_;
    };

private:
    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

}  // namespace app
