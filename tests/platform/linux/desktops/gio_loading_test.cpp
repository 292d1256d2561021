// GIO is loaded only when a desktop needs it. Where it cannot be used (here a libgio-2.0.so.0
// without GIO's functions, found first through LD_LIBRARY_PATH), the desktop's own way fails
// with one clear line and the change goes on to the X11 root window, as for a missing service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

namespace fs = std::filesystem;

struct GioDesktop {
    const char* xdg_current_desktop;
    const char* backend;  // as the fallback line names it
};

void PrintTo(const GioDesktop& desktop, std::ostream* out) {
    *out << desktop.xdg_current_desktop;
}

class WithoutGio : public testing::TestWithParam<GioDesktop> {};

TEST_P(WithoutGio, TheDesktopsWayFailsOnceWithAClearLineAndTheRootWindowShowsThePicture) {
    DesktopSession session;
    XvfbDisplay display;
    std::string red = (session.home() / "red.png").string();
    write_file(red, encode_png(bands(64, 36, {{0xff0000}})));

    ProgramRun run =
        apply_with_engine(red, {{"XDG_CURRENT_DESKTOP", GetParam().xdg_current_desktop},
                                {"LD_LIBRARY_PATH", ZORV_STAND_IN_GIO_DIR}});
    EXPECT_EQ(run.exit_code, 0) << "the root window took the picture";
    const std::string reason =
        "GIO could not be loaded \\([^()]*libgio-2\\.0\\.so\\.0: undefined "
        "symbol: g_[a-z_]+\\)";
    EXPECT_THAT(run.lines,
                ElementsAre(MatchesRegex(reason + ": the desktop's settings cannot be changed\\."),
                            MatchesRegex(std::string(GetParam().backend) + " failed: " + reason +
                                         "\\. Using fallback\\.")));
    EXPECT_THAT(files_in(session.wallpaper_cache()), ElementsAre(".lock")) << "no copy left";
}

INSTANTIATE_TEST_SUITE_P(Desktops, WithoutGio,
                         testing::Values(GioDesktop{"ubuntu:GNOME", "GNOME \\(GSettings\\)"},
                                         GioDesktop{"KDE", "KDE Plasma \\(D-Bus\\)"},
                                         GioDesktop{"XFCE", "XFCE \\(xfconf\\)"}),
                         [](const testing::TestParamInfo<GioDesktop>& info) {
                             return std::string(info.index == 0   ? "GNOME"
                                                : info.index == 1 ? "KDE"
                                                                  : "XFCE");
                         });

}  // namespace
