// Which monitor rectangles the root painter paints, whatever RandR reported.
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_monitors.h"

namespace {

struct Layout {
    const char* name;
    std::vector<Rect> reported;
    std::vector<Rect> painted;
};

TEST(VisibleMonitors, KeepsWhatShowsOnTheScreenOnce) {
    const Size screen{3840, 1080};
    const std::vector<Layout> layouts = {
        {"two side by side",
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"mirrored outputs share a rectangle",
         {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
         {{0, 0, 1920, 1080}}},
        {"one reaching past the edge keeps its size",
         {{2880, 0, 1920, 1080}},
         {{2880, 0, 1920, 1080}}},
        {"off the screen or empty",
         {{3840, 0, 1920, 1080}, {0, -1080, 1920, 1080}, {0, 0, 0, 0}},
         {{0, 0, 3840, 1080}}},
        {"nothing reported", {}, {{0, 0, 3840, 1080}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::vector<Rect> painted = visible_monitors(layout.reported, screen);
        ASSERT_EQ(painted.size(), layout.painted.size());
        for (std::size_t i = 0; i < painted.size(); ++i)
            EXPECT_TRUE(painted[i] == layout.painted[i]);
    }
}

}  // namespace
