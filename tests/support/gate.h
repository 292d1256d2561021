#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds threads (a test server's handler, a slow file write) until the test opens it, so that a
// test can act while the work is provably under way. Counts the threads that arrived.
class Gate {
public:
    // Blocks until the gate is open; gives up after a minute so that a failing test cannot hang.
    void pass() {
        std::unique_lock guard(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::minutes(1), [this] { return open_; });
    }
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` threads have arrived; false after `timeout`.
    bool wait_for_arrivals(int count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return arrived_ >= count; });
    }
    int arrived() const {
        std::lock_guard guard(mutex_);
        return arrived_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};
