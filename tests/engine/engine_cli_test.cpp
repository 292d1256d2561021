// zorv-engine as a user runs it: a real process, a temporary HOME, a loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/linux/x11/x11_handles.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Starts the built engine through the shell and judges it from outside: by exit code, printed
// lines, the settings file and the pixels on a virtual X screen. run_engine() blocks until the
// process ends, so settings, pictures and environment have to be in place before the call and
// results can be read straight after it. EngineCli covers the commands that need just a web server
// or files; EngineOnDisplay adds a display and its own connection for reading the screen back. In
// these tests 0 means success, 1 work that failed and 2 a malformed command line.
struct EngineRun {
    int exit_code;
    std::vector<std::string> lines;  // standard output
};

// Runs zorv-engine with `arguments` (shell words); standard error joins the output when asked.
EngineRun run_engine(const std::string& arguments, bool with_errors = false) {
    // The program's path is quoted here but `arguments` goes to the shell as it is, so callers
    // must quote paths that may contain spaces.
    std::string command = std::string("'") + ZORV_ENGINE_EXE + "' " + arguments +
                          (with_errors ? " 2>&1" : " 2>/dev/null");
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EngineRun run{-1, {}};
    std::string output;
    char buffer[4096];
    // Reads until the engine closes its output. Closing the pipe sooner could end the engine with
    // SIGPIPE in the middle of its work.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    int status = ::pclose(pipe);
    // Anything but a normal exit becomes -1, which matches none of the codes the tests expect.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Splits at newlines without adding an empty line after the last one: "a\nb\n" gives "a" and
    // "b", as start reaches 4, the size, and the loop ends. A last line without a newline is kept,
    // and so are blank lines in between.
    for (std::size_t start = 0, end; start < output.size(); start = end + 1) {
        end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        run.lines.push_back(output.substr(start, end - start));
    }
    return run;
}

class EngineCli : public testing::Test {
protected:
    void SetUp() override {
        server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<a href='img/a.jpg'>A &amp; B</a><a name=x>no href</a>"
                "<A HREF=\"/b.png?x=1\">b</A>",
                "text/html");
        });
        server.server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/photos/");
        });
        server.server.Get("/photos/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='big.jpg'>big</a><base href='/cdn/'>", "text/html");
        });
        server.start();
    }

    TempHome home;
    TestServer server;
};

TEST_F(EngineCli, LinksListsEveryAnchorOfAWebPageOrAFile) {
    EngineRun web = run_engine("--links " + server.url("/page"));
    EXPECT_EQ(web.exit_code, 0);
    // The page has three anchors; the one without an href is left out.
    ASSERT_EQ(web.lines.size(), 2u);
    // Compares the whole object: href as written, url resolved against the page, and text with its
    // entity decoded.
    EXPECT_EQ(nlohmann::json::parse(web.lines[0]),
              (nlohmann::json{
                  {"href", "img/a.jpg"}, {"url", server.url("/img/a.jpg")}, {"text", "A & B"}}));
    EXPECT_EQ(nlohmann::json::parse(web.lines[1])["url"], server.url("/b.png?x=1"));

    // As a browser has them: against where the page came from and its base.
    EngineRun moved = run_engine("--links " + server.url("/moved"));
    ASSERT_EQ(moved.lines.size(), 1u);
    // The base applies although it follows the link in the page: big.jpg becomes /cdn/big.jpg, not
    // /photos/big.jpg.
    EXPECT_EQ(nlohmann::json::parse(moved.lines[0])["url"], server.url("/cdn/big.jpg"));

    write_file(home.path() / "my page.html", "<p><a href='../pics/x.webp'>x</a>");
    EngineRun file = run_engine("--links '" + (home.path() / "my page.html").string() + "'");
    EXPECT_EQ(file.exit_code, 0);
    ASSERT_EQ(file.lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(file.lines[0])["url"],
              "file://" + home.path().parent_path().string() + "/pics/x.webp");
}

TEST_F(EngineCli, PickPrintsTheAddressTheStoredSourcesGive) {
    write_file(home.settings_file(), "{\"sources\": [\"" + server.url("/page") + "\"]}");
    EngineRun found = run_engine("--pick");
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_THAT(found.lines, ElementsAre("Settings loaded.", server.url("/img/a.jpg")));

    write_file(home.settings_file(),
               "{\"sources\": [\"http://127.0.0.1:" + std::to_string(closed_port()) + "/\"]}");
    // Standard error is dropped in this run, so the scraping error checked below has to arrive on
    // standard output.
    EngineRun none = run_engine("--pick");
    EXPECT_EQ(none.exit_code, 1);
    ASSERT_EQ(none.lines.size(), 3u);
    EXPECT_THAT(none.lines[1], HasSubstr("Error scraping http://127.0.0.1:"));
    EXPECT_EQ(none.lines[2], "No wallpaper found.");
}

TEST_F(EngineCli, BadArgumentsGetTheUsageAndExitTwo) {
    for (const char* arguments :
         {"--bogus", "--links", "--pick extra", "--links a b", "--apply", "--monitors x"})
        EXPECT_EQ(run_engine(arguments).exit_code, 2) << arguments;
    // A well-formed command whose file is missing exits with 1, which keeps failed work apart from
    // wrong usage.
    EXPECT_EQ(run_engine("--links /nonexistent/page.html").exit_code, 1);
}

// The engine as a user runs it on an X11 desktop with two monitors.
class EngineOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        connection.reset(xcb_connect(display.name().c_str(), nullptr));
        // xcb_connect() returns a connection object even when it fails, so the error has to be
        // asked for; a null check would miss it.
        ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    }

    // Writes a picture of one colour into "pics", the folder that use_local_folder() names, so
    // each picture made here is also a candidate for local picks.
    std::string picture(const std::string& name, std::uint32_t rgb) {
        std::filesystem::path path = home.path() / "pics" / name;
        write_file(path, encode_png(bands(640, 360, {{rgb}})));
        return path.string();
    }

    // The colour at the middle of the screen's height at each of `xs`; the default: the centre
    // of each monitor.
    std::vector<std::uint32_t> monitor_centres(std::vector<int> xs = {960, 2880}) {
        std::vector<std::uint32_t> colours;
        for (int x : xs) {
            xcb_connection_t* c = connection.get();
            XcbReply<xcb_get_image_reply_t> image(
                xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                                                  static_cast<std::int16_t>(x), 540, 1, 1, ~0u),
                                    nullptr));
            // An empty result fails the callers' comparisons, so an unreadable screen can't pass
            // for a matching one.
            if (!image) return {};
            // Reads the pixel as one 32-bit word and drops the top byte, which holds no colour, to
            // compare as 0xRRGGBB.
            colours.push_back(
                *reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get())) &
                0xffffff);
        }
        return colours;
    }

    void use_local_folder(double interval) {
        // The interval is in minutes. The path is put into the JSON unescaped, so it must hold no
        // quotes or backslashes.
        write_file(home.settings_file(),
                   "{\"local_mode\": true, \"interval_minutes\": " + std::to_string(interval) +
                       ", \"local_folder\": \"" + (home.path() / "pics").string() + "\"}");
    }

    TempHome home;
    XvfbDisplay display;
    // Declared after `display` so that it is destroyed first and closes while the X server is
    // still there.
    XcbConnection connection;
    xcb_window_t root = XCB_NONE;
};

TEST_F(EngineOnDisplay, ApplySetsEveryMonitorOrSaysWhyNot) {
    std::string red = picture("red.png", 0xff0000);
    EXPECT_EQ(run_engine("--apply '" + red + "'").exit_code, 0);
    EXPECT_THAT(monitor_centres(), ElementsAre(0xff0000, 0xff0000));

    // HTML under a picture's name: it has to be refused for its content, as the extension looks
    // right.
    write_file(home.path() / "page.jpg", "<html>not an image</html>");
    EngineRun bad = run_engine("--apply '" + (home.path() / "page.jpg").string() + "'", true);
    EXPECT_EQ(bad.exit_code, 1);
    ASSERT_FALSE(bad.lines.empty());
    EXPECT_THAT(bad.lines[0], testing::StartsWith("Failed to set wallpaper: "));
    // Still the red of the first run: the wallpaper outlives the process that set it, and the
    // failed run left it alone.
    EXPECT_THAT(monitor_centres(), ElementsAre(0xff0000, 0xff0000));
}

TEST_F(EngineOnDisplay, ApplyGivesEachMonitorItsOwnPictureInTheOrderMonitorsLists) {
    // A landscape monitor and, beside it, a portrait one; the rest of the screen shows none.
    ASSERT_EQ(std::system("xrandr --delmonitor right >/dev/null && "
                          "xrandr --setmonitor right 810/214x1080/286+1920+0 none >/dev/null"),
              0);
    EngineRun listed = run_engine("--monitors");
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_THAT(listed.lines,
                ElementsAre("left 1920x1080+0+0 landscape", "right 810x1080+1920+0 portrait"));

    std::string red = picture("red.png", 0xff0000);
    std::filesystem::path tall = home.path() / "pics" / "tall.png";
    write_file(tall, encode_png(bands(360, 640, {{0x0000ff}})));
    std::string extra = picture("green.png", 0x00ff00);
    EXPECT_EQ(run_engine("--apply '" + red + "' '" + tall.string() + "' '" + extra + "'").exit_code,
              0);
    // The centre of the left monitor, the centre of the 810 pixel wide right one (1920 + 405 =
    // 2325), and a point beyond its edge at 2730. That last one must stay black, so the third
    // picture, green, is shown nowhere.
    const std::vector<int> places{960, 1920 + 405, 3000};
    EXPECT_THAT(monitor_centres(places), ElementsAre(0xff0000, 0x0000ff, 0x000000));

    // Fewer pictures than monitors: used again in turn. A bad one changes nothing.
    EXPECT_EQ(run_engine("--apply '" + extra + "'").exit_code, 0);
    EXPECT_THAT(monitor_centres(places), ElementsAre(0x00ff00, 0x00ff00, 0x000000));
    write_file(home.path() / "page.jpg", "<html>not an image</html>");
    // The good picture comes first on purpose: if pictures were set one by one, the left monitor
    // would turn red before the bad one was met.
    EngineRun bad =
        run_engine("--apply '" + red + "' '" + (home.path() / "page.jpg").string() + "'", true);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_THAT(bad.lines.at(0), HasSubstr("page.jpg"));
    EXPECT_THAT(monitor_centres(places), ElementsAre(0x00ff00, 0x00ff00, 0x000000));

    ::unsetenv("DISPLAY");
    // The engine inherits this process's environment, so DISPLAY is taken away just for this run
    // and put back before the result is checked.
    EngineRun headless = run_engine("--monitors", true);
    ::setenv("DISPLAY", display.name().c_str(), 1);
    EXPECT_EQ(headless.exit_code, 1);
}

TEST_F(EngineOnDisplay, OnceChangesTheWallpaperFromTheStoredSettings) {
    // With a single picture in the folder the pick is certain, and the output can be compared line
    // by line.
    std::string blue = picture("blue.png", 0x0000ff);
    use_local_folder(5);
    EngineRun once = run_engine("--once");
    EXPECT_EQ(once.exit_code, 0);
    EXPECT_THAT(once.lines,
                ElementsAre("Settings loaded.", "Finding new wallpaper...", "Picked local: " + blue,
                            "Setting wallpaper...", "Settings saved."));
    EXPECT_THAT(monitor_centres(), ElementsAre(0x0000ff, 0x0000ff));
    EXPECT_THAT(read_file(home.settings_file()), HasSubstr("\"history\": [\n        \"" + blue));

    ::unsetenv("DISPLAY");
    EngineRun headless = run_engine("--once");
    ::setenv("DISPLAY", display.name().c_str(), 1);
    EXPECT_EQ(headless.exit_code, 1);
    // Without a display the cycle still gets as far as setting the picture, and the failure is
    // printed on standard output, as standard error is dropped here.
    EXPECT_THAT(headless.lines.back(), testing::StartsWith("Failed to set wallpaper: "));
}

TEST_F(EngineOnDisplay, TheStandaloneRunChangesAtOnceAndAtTheIntervalForFifteenSeconds) {
    picture("green.png", 0x00ff00);
    picture("white.png", 0xffffff);
    use_local_folder(0.1);  // six seconds
    auto started = std::chrono::steady_clock::now();
    EngineRun run = run_engine("");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GE(took, std::chrono::seconds(15));
    // At 0 s, 6 s and 12 s, each after the cycle before it.
    long changes = std::count(run.lines.begin(), run.lines.end(), "Setting wallpaper...");
    // Three changes fit when the cycles are quick. If each took two seconds, they would start at
    // 0, 8 and 16 s, and the third would fall outside the run.
    EXPECT_GE(changes, 2);
    EXPECT_LE(changes, 3);
    std::vector<std::uint32_t> shown = monitor_centres();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    // Either picture may be the last one picked, but both monitors must show the same one.
    EXPECT_TRUE(shown[0] == 0x00ff00 || shown[0] == 0xffffff);
}

}  // namespace
