// Which parts of each monitor a picture paints when every picture paints at the same time: a
// later monitor stays on top of an earlier one it overlaps, and nothing lands off the canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/monitor_layout.h"

namespace {

std::int64_t area_of(const std::vector<Rect>& parts) {
    std::int64_t total = 0;
    for (const Rect& part : parts) total += std::int64_t{part.width} * part.height;
    return total;
}

// Which monitor's parts hold each point of the canvas; -1 for none, -2 for more than one.
std::vector<int> owners(const std::vector<std::vector<Rect>>& parts, Size canvas) {
    std::vector<int> owner(static_cast<std::size_t>(canvas.width) * canvas.height, -1);
    for (std::size_t monitor = 0; monitor < parts.size(); ++monitor)
        for (const Rect& part : parts[monitor])
            for (int y = part.y; y < part.y + part.height; ++y)
                for (int x = part.x; x < part.x + part.width; ++x) {
                    int& at = owner[static_cast<std::size_t>(y) * canvas.width + x];
                    at = at == -1 ? static_cast<int>(monitor) : -2;
                }
    return owner;
}

// Which monitor a plain painting in order leaves on top at each point.
std::vector<int> painted_in_order(const std::vector<Rect>& monitors, Size canvas) {
    std::vector<int> owner(static_cast<std::size_t>(canvas.width) * canvas.height, -1);
    for (std::size_t monitor = 0; monitor < monitors.size(); ++monitor) {
        const Rect& m = monitors[monitor];
        for (int y = std::max(m.y, 0); y < std::min(m.y + m.height, canvas.height); ++y)
            for (int x = std::max(m.x, 0); x < std::min(m.x + m.width, canvas.width); ++x)
                owner[static_cast<std::size_t>(y) * canvas.width + x] = static_cast<int>(monitor);
    }
    return owner;
}

}  // namespace

TEST(MonitorLayout, EachPointOfTheCanvasIsPaintedOnceByTheMonitorOnTop) {
    struct Case {
        const char* name;
        std::vector<Rect> monitors;
        Size canvas;
    };
    const Case cases[] = {
        {"side by side", {{0, 0, 40, 30}, {40, 0, 40, 30}}, {80, 30}},
        {"mirrored", {{0, 0, 40, 30}, {0, 0, 40, 30}}, {40, 30}},
        {"a small one inside a large one", {{0, 0, 60, 40}, {20, 10, 10, 10}}, {60, 40}},
        {"a large one over a small one", {{20, 10, 10, 10}, {0, 0, 60, 40}}, {60, 40}},
        {"three overlapping, one past the canvas",
         {{0, 0, 30, 20}, {20, 5, 30, 20}, {40, -5, 30, 40}},
         {60, 25}},
        {"none on the canvas", {{100, 100, 10, 10}}, {60, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Rect>> parts = visible_parts(c.monitors, c.canvas);
        ASSERT_EQ(parts.size(), c.monitors.size());
        EXPECT_EQ(owners(parts, c.canvas), painted_in_order(c.monitors, c.canvas));
    }

    // A monitor wholly under a later one paints nothing; a later one is never cut.
    std::vector<Rect> mirrored{{0, 0, 40, 30}, {0, 0, 40, 30}};
    std::vector<std::vector<Rect>> parts = visible_parts(mirrored, {40, 30});
    EXPECT_TRUE(parts[0].empty());
    EXPECT_EQ(area_of(parts[1]), 40 * 30);
}

TEST(MonitorLayout, APictureCoversTheLargestOfItsOwnMonitors) {
    const std::vector<Rect> monitors{
        {0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {0, 1080, 1280, 1600}};
    EXPECT_EQ(wanted_size(0, 1, monitors).width, 2560);
    EXPECT_EQ(wanted_size(0, 1, monitors).height, 1600);
    // Two pictures: the first shows on monitors 0 and 2, the second on monitor 1.
    EXPECT_EQ(wanted_size(0, 2, monitors).width, 1920);
    EXPECT_EQ(wanted_size(0, 2, monitors).height, 1600);
    EXPECT_EQ(wanted_size(1, 2, monitors).width, 2560);
    EXPECT_EQ(wanted_size(1, 2, monitors).height, 1440);
}
