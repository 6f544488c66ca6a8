#pragma once
// How often a page whose process died is loaded again: at most three times
// a minute, so a page that kills its process at once does not spin.

#include <chrono>

namespace shell {

class ReloadBudget {
public:
    static constexpr int kMaxReloadsPerMinute = 3;

    // True when one more reload is allowed now (and counts it).
    bool take(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        if (now - windowStart_ > std::chrono::minutes(1)) {
            windowStart_ = now;
            reloads_ = 0;
        }
        return ++reloads_ <= kMaxReloadsPerMinute;
    }

private:
    std::chrono::steady_clock::time_point windowStart_{};
    int reloads_ = 0;
};

}  // namespace shell
