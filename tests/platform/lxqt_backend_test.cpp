// LXQt: a stand-in pcmanfm-qt on PATH records the argument vector it was given (LXQt itself
// cannot run here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "test_images.h"

using testing::ElementsAre;
using testing::StartsWith;

namespace {

namespace fs = std::filesystem;

class LxqtWallpaper : public testing::Test {
protected:
    void SetUp() override {
        fs::path bin = session.home() / "bin";
        write_file(bin / "pcmanfm-qt",
                   "#!/bin/sh\n"
                   "for word in \"$@\"; do printf '%s\\n' \"$word\"; done >> \"$HOME/arguments\"\n"
                   "exit \"$(cat \"$HOME/exit-status\" 2>/dev/null || echo 0)\"\n");
        fs::permissions(bin / "pcmanfm-qt", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        environment = {{"XDG_CURRENT_DESKTOP", "LXQt"},
                       {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    }

    std::vector<std::string> arguments() {
        std::vector<std::string> lines;
        std::string text = read_file(session.home() / "arguments");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    DesktopSession session;
    std::vector<std::pair<std::string, std::string>> environment;
};

TEST_F(LxqtWallpaper, PcmanfmGetsTheCopysPathAsOneArgumentWhateverItHolds) {
    // No shell is involved: quotes, blanks and $ reach pcmanfm-qt untouched.
    fs::path cache = session.home() / "my cache 'x' \"y\" $HOME;z";
    session.set_cache_home(cache);
    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(16, 9, {{0xff0000}})));

    ProgramRun run = apply_with_engine(red, environment);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, testing::IsEmpty());
    std::string copy = (cache / "zorv-wallpaper-changer" / "wallpaper-1.png").string();
    EXPECT_THAT(arguments(), ElementsAre("--set-wallpaper", copy));
    EXPECT_EQ(read_file(copy), read_file(red));
}

TEST_F(LxqtWallpaper, AFailingPcmanfmFallsThroughWithItsExitStatus) {
    write_file(session.home() / "exit-status", "3");
    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(16, 9, {{0xff0000}})));

    ProgramRun run = apply_with_engine(red, environment);
    EXPECT_EQ(run.exit_code, 1);  // and no X display to fall back on
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0],
              "LXQt (pcmanfm-qt) failed: pcmanfm-qt --set-wallpaper exited with "
              "status 3. Using fallback.");
    EXPECT_THAT(run.lines[1], StartsWith("Failed to set wallpaper: X11 root window failed: "));
    EXPECT_THAT(files_in(session.wallpaper_cache()), ElementsAre(".lock"));
}

}  // namespace
