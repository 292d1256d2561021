// XFCE for real: xfconfd started on a private session bus, read back over the bus as xfdesktop
// would see it.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "desktop_session.h"
#include "test_images.h"
#include "xvfb_display.h"

using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// Every property of the channel under /backdrop, each value as GVariant text ('text', 5).
std::map<std::string, std::string> backdrop_properties() {
    // Failure travels in the map itself: the key "error" holds what gdbus printed, so a comparison
    // with the expected properties fails and shows the reason.
    std::map<std::string, std::string> properties;
    ProgramRun run =
        run_program({"gdbus", "call", "--session", "--dest", "org.xfce.Xfconf", "--object-path",
                     "/org/xfce/Xfconf", "--method", "org.xfce.Xfconf.GetAllProperties",
                     "xfce4-desktop", "/backdrop"});
    // The parse below reads lines[0], so a run that succeeded without printing anything has to end
    // here too.
    if (run.exit_code != 0 || run.lines.empty()) {
        properties["error"] = testing::PrintToString(run.lines);
        return properties;
    }
    // gdbus prints the reply as GVariant text, a tuple around one dictionary, such as
    // ({'/backdrop/x': <5>},). With no end pointer passed, the whole line must be that one value;
    // text left over after it makes the parse fail.
    GVariant* reply =
        g_variant_parse(G_VARIANT_TYPE("(a{sv})"), run.lines[0].c_str(), nullptr, nullptr, nullptr);
    if (!reply) {
        properties["error"] = run.lines[0];
        return properties;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{sv})", &iter);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    // "&s" lends the name from inside the reply, so it is not freed here, but it has to be copied
    // before the reply is released. "v" hands out a new reference to the value, which each turn
    // must drop.
    while (g_variant_iter_next(iter, "{&sv}", &name, &value)) {
        // FALSE leaves out type annotations: a string prints as 'text' and an unsigned 5 as plain
        // 5. The expected maps therefore check the number but not its integer type.
        gchar* text = g_variant_print(value, FALSE);
        properties[name] = text;
        g_free(text);
        g_variant_unref(value);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return properties;
}

// Gives a string the form g_variant_print gives it. That holds for text without a single quote or
// a backslash: GVariant would put text with a single quote in double quotes.
std::string single_quoted(const std::string& text) {
    return "'" + text + "'";
}

// A channel file as xfconfd keeps it, read when the service starts.
void write_channel(const DesktopSession& session, const std::string& channel,
                   const std::string& properties) {
    // `properties` goes in as it stands, so it must be well-formed XML. Call this before the first
    // apply or gdbus call, either of which may start the service.
    write_file(session.home() / ".config/xfce4/xfconf/xfce-perchannel-xml" / (channel + ".xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channel name=\"" + channel +
                   "\" version=\"1.0\">\n" + properties + "</channel>\n");
}

// The session is declared before the display, so it is made first and destroyed last.
class XfceBackdrop : public testing::Test {
protected:
    // A picture of one flat colour. Different colours give files with different bytes, which is
    // how the tests tell which picture a property names.
    std::string image(const std::string& name, std::uint32_t rgb) {
        fs::path path = session.home() / "pictures" / name;
        write_file(path, encode_png(bands(64, 36, {{rgb}})));
        return path.string();
    }

    ProgramRun apply(const std::string& picture) {
        return apply_with_engine(picture, {{"XDG_CURRENT_DESKTOP", "XFCE"}});
    }

    DesktopSession session;
    XvfbDisplay display;  // monitors "left" and "right"
};

// The channel knows eDP-1 and HDMI-1, while the display has "left" and "right". The expected map
// has nothing for those two: where backdrops exist already, they alone decide what is set.
TEST_F(XfceBackdrop, SetsEveryMonitorAndWorkspaceThatXfdesktopAlreadyKnows) {
    // Three cases in one channel: a workspace with style 0, one with style 3, and one with no
    // style at all.
    write_channel(session, "xfce4-desktop", R"(
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitoreDP-1" type="empty">
        <property name="workspace0" type="empty">
          <property name="color-style" type="int" value="0"/>
          <property name="image-style" type="int" value="0"/>
          <property name="last-image" type="string" value="/usr/share/backgrounds/old.png"/>
        </property>
        <property name="workspace1" type="empty">
          <property name="image-style" type="int" value="3"/>
          <property name="last-image" type="string" value="/usr/share/backgrounds/old.png"/>
        </property>
      </property>
      <property name="monitorHDMI-1" type="empty">
        <property name="workspace0" type="empty">
          <property name="last-image" type="string" value="/usr/share/backgrounds/other.png"/>
        </property>
      </property>
    </property>
  </property>
)");
    std::string red = image("red.png", 0xff0000);
    ProgramRun run = apply(red);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());

    std::map<std::string, std::string> properties = backdrop_properties();
    std::string prefix = "/backdrop/screen0/";
    std::string copy = properties[prefix + "monitoreDP-1/workspace0/last-image"];
    ASSERT_EQ(copy.front(), '\'');
    // Takes the quotes off: '/a.png' has 8 characters, and substr(1, 6) leaves /a.png.
    std::string copy_path = copy.substr(1, copy.size() - 2);
    // Compared by content, because the property names a copy and not red.png itself.
    EXPECT_EQ(read_file(copy_path), read_file(red));
    // The whole map is compared, so an added or lost property fails as well. Style 0 becomes 5,
    // style 3 is the user's choice and stays, the workspace without a style gets none, and
    // color-style is left alone.
    EXPECT_EQ(properties,
              (std::map<std::string, std::string>{
                  {prefix + "monitoreDP-1/workspace0/color-style", "0"},
                  {prefix + "monitoreDP-1/workspace0/image-style", "5"},  // was none
                  {prefix + "monitoreDP-1/workspace0/last-image", single_quoted(copy_path)},
                  {prefix + "monitoreDP-1/workspace1/image-style", "3"},
                  {prefix + "monitoreDP-1/workspace1/last-image", single_quoted(copy_path)},
                  {prefix + "monitorHDMI-1/workspace0/last-image", single_quoted(copy_path)},
              }));

    std::string blue = image("blue.png", 0x0000ff);
    ASSERT_EQ(apply(blue).exit_code, 0);
    std::string next = backdrop_properties()[prefix + "monitorHDMI-1/workspace0/last-image"];
    // The second picture needs a path of its own. With the same path the property would keep its
    // value, and nothing in it would tell of the new picture.
    EXPECT_NE(next, copy);
    EXPECT_EQ(read_file(next.substr(1, next.size() - 2)), read_file(blue));
    // The first copy must be gone once no property names it, or copies would pile up.
    EXPECT_FALSE(fs::exists(copy_path));
}

// With no xfce4-desktop channel, the monitors come from the display and the number of workspaces
// from the window manager's channel: two of each make four backdrops.
TEST_F(XfceBackdrop, CreatesTheBackdropOfEachMonitorAndWorkspaceWhereNoneExistsYet) {
    write_channel(session, "xfwm4", R"(
  <property name="general" type="empty">
    <property name="workspace_count" type="int" value="2"/>
  </property>
)");
    std::string green = image("green.png", 0x00ff00);
    ProgramRun run = apply(green);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());

    std::map<std::string, std::string> properties = backdrop_properties();
    std::string copy = properties["/backdrop/screen0/monitorleft/workspace0/last-image"];
    // operator[] gives an empty string for a missing property, and substr(1) on that would throw.
    // The assertion ends the test with a plain failure first.
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(read_file(copy.substr(1, copy.size() - 2)), read_file(green));
    std::map<std::string, std::string> expected;
    // Four backdrops with two properties each make eight entries, from monitorleft/workspace0 to
    // monitorright/workspace1. They all name the same copy, as one picture was applied.
    for (std::string monitor : {"left", "right"}) {
        for (std::string workspace : {"0", "1"}) {
            std::string base = "/backdrop/screen0/monitor" + monitor + "/workspace" + workspace;
            expected[base + "/image-style"] = "5";  // zoomed
            expected[base + "/last-image"] = copy;
        }
    }
    EXPECT_EQ(properties, expected);
}

// The picture file that a last-image property names ('path' as GVariant text).
std::string named_file(const std::string& value) {
    // Text shorter than two characters cannot be quoted, and size() - 2 would wrap around. "no
    // value" then stands for a missing property and matches no picture.
    return value.size() >= 2 ? read_file(value.substr(1, value.size() - 2)) : "no value";
}

// The channel lists "right" before "left", so the result shows that pictures follow the order of
// the display's monitors and not that of the properties.
TEST_F(XfceBackdrop, EachMonitorGetsThePictureOfItsPlaceInTheOrder) {
    // "left" and "right" are the monitors of the display; "1" is how xfdesktop once numbered
    // them, "HDMI-9" one that is not connected now.
    write_channel(session, "xfce4-desktop", R"(
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorright" type="empty">
        <property name="workspace0" type="empty">
          <property name="last-image" type="string" value="/old.png"/>
        </property>
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/old.png"/>
        </property>
      </property>
      <property name="monitorleft" type="empty">
        <property name="workspace0" type="empty">
          <property name="last-image" type="string" value="/old.png"/>
        </property>
      </property>
      <property name="monitor1" type="empty">
        <property name="workspace0" type="empty">
          <property name="last-image" type="string" value="/old.png"/>
        </property>
      </property>
      <property name="monitorHDMI-9" type="empty">
        <property name="workspace0" type="empty">
          <property name="last-image" type="string" value="/old.png"/>
        </property>
      </property>
    </property>
  </property>
)");
    std::string red = image("red.png", 0xff0000);
    std::string blue = image("blue.png", 0x0000ff);
    ProgramRun run =
        run_program({ZORV_ENGINE_EXE, "--apply", red, blue}, {{"XDG_CURRENT_DESKTOP", "XFCE"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());

    std::map<std::string, std::string> properties = backdrop_properties();
    // Ends without a slash, so that cutting it off leaves the monitor's name in front:
    // "left/workspace0/last-image".
    std::string prefix = "/backdrop/screen0/monitor";
    std::map<std::string, std::string> shown;
    // Each path is turned into the colour of the picture it leads to. A value that leads to
    // neither stays as it is, so that a failure shows it.
    for (const auto& [property, value] : properties)
        shown[property.substr(prefix.size())] = named_file(value) == read_file(red)    ? "red"
                                                : named_file(value) == read_file(blue) ? "blue"
                                                                                       : value;
    // Both workspaces of "right" get the second picture. "1" counts from zero and so means the
    // second monitor too, while "HDMI-9", which has no place in the order, falls back to the first
    // picture. No style appears, since none was there before.
    EXPECT_EQ(shown, (std::map<std::string, std::string>{
                         {"left/workspace0/last-image", "red"},
                         {"right/workspace0/last-image", "blue"},
                         {"right/workspace1/last-image", "blue"},
                         {"1/workspace0/last-image", "blue"},
                         {"HDMI-9/workspace0/last-image", "red"},
                     }));
}

// Neither channel file is written here, so the number of workspaces is unknown and each monitor
// gets workspace0 alone.
TEST_F(XfceBackdrop, CreatedBackdropsGiveEachMonitorItsOwnPicture) {
    std::string red = image("red.png", 0xff0000);
    std::string blue = image("blue.png", 0x0000ff);
    ProgramRun run =
        run_program({ZORV_ENGINE_EXE, "--apply", red, blue}, {{"XDG_CURRENT_DESKTOP", "XFCE"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.lines, IsEmpty());

    std::map<std::string, std::string> properties = backdrop_properties();
    std::string base = "/backdrop/screen0/monitor";
    EXPECT_EQ(named_file(properties[base + "left/workspace0/last-image"]), read_file(red));
    EXPECT_EQ(named_file(properties[base + "right/workspace0/last-image"]), read_file(blue));
    // Two monitors times two properties; a backdrop made for a further workspace would raise the
    // count.
    EXPECT_EQ(properties.size(), 4u) << "an image and a style for each monitor";
}

}  // namespace
