// The order and console lines of the wallpaper mechanisms, with stand-in mechanisms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/desktops/backend_chain.h"
#include "support/console_capture.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

struct Chain {
    std::vector<std::string> calls;
    std::vector<WallpaperBackend> backends;

    void add(const std::string& name, const std::string& error) {
        backends.push_back({name, [this, name, error](std::span<const std::string> paths) {
                                std::string call = name;
                                for (const std::string& path : paths) call += " " + path;
                                calls.push_back(call);
                                return Status{error};
                            }});
    }
};

TEST(BackendChain, FallsBackInOrderAndStopsAtTheFirstSuccess) {
    Chain chain;
    chain.add("Desktop", "no desktop service");
    chain.add("X11 root window", "");
    // Would leave a third entry in `calls` if the chain went on after a success.
    chain.add("Never", "");
    ConsoleCapture console;
    const std::string pictures[] = {"/w.jpg", "/portrait.png"};
    Status status = apply_with_fallbacks(chain.backends, pictures);
    EXPECT_TRUE(status.ok());
    // Each mechanism tried gets the whole list of pictures, not just the first.
    EXPECT_THAT(chain.calls, ElementsAre("Desktop /w.jpg /portrait.png",
                                         "X11 root window /w.jpg /portrait.png"));
    EXPECT_THAT(console.lines(),
                ElementsAre("Desktop failed: no desktop service. Using fallback."));
}

TEST(BackendChain, TheLastFailureIsTheResult) {
    Chain chain;
    chain.add("Desktop", "no desktop service");
    chain.add("X11 root window", "cannot open X display: DISPLAY is not set");
    ConsoleCapture console;
    Status status = apply_with_fallbacks(chain.backends, std::vector<std::string>{"/w.jpg"});
    // The last failure goes into the status, with the mechanism's name in front, and not to the
    // console: the console has only the line that announces a fallback.
    EXPECT_EQ(status.error, "X11 root window failed: cannot open X display: DISPLAY is not set");
    EXPECT_THAT(console.lines(),
                ElementsAre("Desktop failed: no desktop service. Using fallback."));

    ConsoleCapture quiet;
    // An empty chain has nothing that could succeed, so it counts as a failure, yet prints
    // nothing.
    EXPECT_FALSE(apply_with_fallbacks({}, std::vector<std::string>{"/w.jpg"}).ok());
    EXPECT_THAT(quiet.lines(), IsEmpty());
}

}  // namespace
