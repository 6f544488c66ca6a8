#pragma once
// The requests a single-instance holder received, in order, for the tests
// of either platform's single instance.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace ovtest {

template <class Request>
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Request> requests;

    void put(Request r) {
        std::lock_guard<std::mutex> lock(mu);
        requests.push_back(std::move(r));
        cv.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, limit, [&] { return requests.size() >= count; });
    }
};

}  // namespace ovtest
