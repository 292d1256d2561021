#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// A private Xvfb server with a 3840x1080 screen split into two 1920x1080 RandR monitors ("left"
// and "right", made with `xrandr --setmonitor`), exported as DISPLAY while the object lives.
// Throws std::runtime_error when Xvfb or xrandr is missing or does not start: a test that needs
// a display fails rather than skips.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"

private:
    void stop();

    pid_t pid_ = -1;
    std::string name_;
    std::optional<std::string> saved_display_;
};
