#pragma once

#include <chrono>
#include <thread>

// How long a wait lasts when the caller names no limit. Suites whose programs start slowly (under
// Wine, say) raise it for their whole run.
inline std::chrono::milliseconds default_wait_limit{std::chrono::seconds(10)};

struct PauseBriefly {
    void operator()() const { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
};

// Asks `ready` until it holds or `timeout` has passed, calling `pause` in between (a short
// sleep, or a turn of an event loop); its last answer. Tests wait for the condition they check
// with this, never for a fixed time.
template <typename Ready, typename Pause = PauseBriefly>
bool wait_until(Ready ready, std::chrono::milliseconds timeout = default_wait_limit,
                Pause pause = {}) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        pause();
    }
    return true;
}
