#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A RandR monitor of an XvfbDisplay, made with `xrandr --setmonitor`.
struct XvfbMonitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A private Xvfb server with a 3840x1080 screen split into two 1920x1080 RandR monitors ("left"
// and "right", made with `xrandr --setmonitor`), exported as DISPLAY while the object lives.
// Throws std::runtime_error when Xvfb or xrandr is missing or does not start: a test that needs
// a display fails rather than skips.
class XvfbDisplay {
public:
    XvfbDisplay();
    // A `width`x`height` screen with `monitors` (at least one) in that order instead, and the
    // server started with `options` too (say {"-extension", "MIT-SHM"}).
    XvfbDisplay(int width, int height, const std::vector<XvfbMonitor>& monitors,
                const std::vector<std::string>& options = {});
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
