// LXQt: a stand-in pcmanfm-qt on PATH records the argument vector it was given (LXQt itself
// cannot run here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "picture_probe.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// Runs the engine with a shell script named pcmanfm-qt first on PATH and checks the words that
// script was called with. The fixture writes the script and the environment that leads the engine
// to it. Each test then applies pictures and reads the recorded words back through arguments(),
// along with the exit status, the printed lines and the files in the cache. The record grows with
// every call, so a test that applies more than once has to delete it in between.
class LxqtWallpaper : public testing::Test {
protected:
    void SetUp() override {
        fs::path bin = session.home() / "bin";
        // Writes one word per line, so blanks inside an argument stay visible, and exits with the
        // number in the home folder's exit-status file, or 0 when there is none.
        write_file(bin / "pcmanfm-qt",
                   "#!/bin/sh\n"
                   "for word in \"$@\"; do printf '%s\\n' \"$word\"; done >> \"$HOME/arguments\"\n"
                   "exit \"$(cat \"$HOME/exit-status\" 2>/dev/null || echo 0)\"\n");
        fs::permissions(bin / "pcmanfm-qt", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        environment = {{"XDG_CURRENT_DESKTOP", "LXQt"},
                       {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    }

    // Splits the record at the newline the script puts after each word: "a\nb\n" gives "a" and
    // "b". An argument that held a newline would come back as two.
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
    // Only the lock file is left: the copy made for the failed call does not stay in the cache.
    EXPECT_THAT(files_in(session.wallpaper_cache()), ElementsAre(".lock"));
}

TEST_F(LxqtWallpaper, SeveralPicturesGoAsOneStretchedOverTheDesktopUntilOnePictureIsBack) {
    XvfbDisplay display(1500, 960, {{"wide", 0, 210, 960, 540}, {"tall", 960, 0, 540, 960}});
    std::string red = (session.home() / "red.png").string();
    std::string blue = (session.home() / "blue.png").string();
    write_file(red, encode_png(bands(64, 36, {{0xff0000}})));
    write_file(blue, encode_png(bands(64, 36, {{0x0000ff}})));
    fs::path cache = session.wallpaper_cache();

    ProgramRun spanned = run_program({ZORV_ENGINE_EXE, "--apply", red, blue}, environment);
    EXPECT_EQ(spanned.exit_code, 0);
    EXPECT_THAT(spanned.lines, testing::IsEmpty());
    std::string whole = (cache / "wallpaper-1.spanned.jpg").string();
    EXPECT_THAT(arguments(), ElementsAre("--set-wallpaper", whole, "--wallpaper-mode", "stretch"));
    // The first two points are the monitors' centres: 0 + 960/2, 210 + 540/2 for "wide" and 960 +
    // 540/2, 960/2 for "tall". The third lies above "wide", which starts at y = 210, where no
    // monitor shows anything, so it is black.
    PictureProbe probe = probe_picture(whole, {{480, 480}, {1230, 480}, {480, 10}});
    EXPECT_EQ(probe.width, 1500);
    EXPECT_EQ(probe.height, 960);
    EXPECT_THAT(probe.colours, ElementsAre(0xff0000, 0x0000ff, 0x000000));

    // pcmanfm-qt keeps the last mode it was given: one picture after ours for the whole desktop
    // must not be stretched over it, but one after that keeps whatever the user chose since.
    fs::remove(session.home() / "arguments");
    ASSERT_EQ(apply_with_engine(red, environment).exit_code, 0);
    // The copy's number goes on from the spanned picture's 1.
    EXPECT_THAT(arguments(), ElementsAre("--set-wallpaper", (cache / "wallpaper-2.png").string(),
                                         "--wallpaper-mode", "zoom"));
    fs::remove(session.home() / "arguments");
    ASSERT_EQ(apply_with_engine(blue, environment).exit_code, 0);
    EXPECT_THAT(arguments(), ElementsAre("--set-wallpaper", (cache / "wallpaper-3.png").string()));
}

}  // namespace
