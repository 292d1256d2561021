#pragma once

#include <chrono>
#include <cmath>
#include <optional>

// How far a transfer is, thinned out for people to read: a whole percent passes only when it
// differs from the last one passed and at least `spacing` after it (about four a second by
// default). A fraction outside [0, 1] or not a number passes nothing.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressThrottle(std::chrono::milliseconds spacing = std::chrono::milliseconds(250))
        : spacing_(spacing) {}

    // The whole percent to pass on for `fraction` at `now`, or nullopt.
    std::optional<int> take(double fraction, Clock::time_point now = Clock::now()) {
        if (!(fraction >= 0 && fraction <= 1)) return std::nullopt;
        const int percent = static_cast<int>(std::floor(fraction * 100));
        if (percent == last_percent_) return std::nullopt;
        if (last_time_ && now - *last_time_ < spacing_) return std::nullopt;
        last_percent_ = percent;
        last_time_ = now;
        return percent;
    }

    // Starts afresh (a new transfer): the next percent passes at once.
    void reset() {
        last_percent_ = -1;
        last_time_.reset();
    }

private:
    std::chrono::milliseconds spacing_;
    int last_percent_ = -1;
    std::optional<Clock::time_point> last_time_;
};
