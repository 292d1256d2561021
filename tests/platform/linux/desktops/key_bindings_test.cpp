// The desktops' own key bindings for Ctrl+Alt+W: GNOME's and Cinnamon's custom key bindings read
// back from dconf on a private session bus as the desktop reads them, and sway's bindsym pressed
// for real in a headless sway (wtype types on its virtual keyboard).
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "headless_sway.h"
#include "platform/desktop_shortcut.h"
#include "support/wait_until.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// A path that a shell or a desktop's command-line splitter would take apart if it were not
// quoted: blanks, both quotes, a separator of sway's and shell syntax.
const std::string awkward_folder = "/opt/my apps/it's \"zorv\"; rm -rf ~, [x] é";

// A value as `gsettings get` prints it (GVariant text), parsed.
GVariant* gsettings_get(const std::string& schema, const std::string& key) {
    ProgramRun run = run_program({"gsettings", "get", schema, key});
    if (run.exit_code != 0 || run.lines.size() != 1) return nullptr;
    return g_variant_parse(nullptr, run.lines[0].c_str(), nullptr, nullptr, nullptr);
}

std::vector<std::string> strings_of(GVariant* value) {
    std::vector<std::string> strings;
    if (!value) return {"(gsettings failed)"};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        strings.emplace_back(g_variant_get_string(value, nullptr));
    } else {
        // An empty list prints as "@as []".
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* item = nullptr;
        while (g_variant_iter_next(&iter, "&s", &item)) strings.emplace_back(item);
    }
    g_variant_unref(value);
    return strings;
}

// The words a desktop runs for a command line, split as GLib splits it.
std::vector<std::string> argv_of(const std::string& command_line) {
    gchar** words = nullptr;
    if (!g_shell_parse_argv(command_line.c_str(), nullptr, &words, nullptr))
        return {"(unparsable) " + command_line};
    std::vector<std::string> argv(words, words + g_strv_length(words));
    g_strfreev(words);
    return argv;
}

struct GSettingsBindings {
    const char* xdg_current_desktop;
    BindingDesktop desktop;
    const char* list_schema;
    const char* list_key;
    const char* listed;  // how the list names our entry
    const char* entry_schema;
    const char* entry_path;
    const char* command_key;
};

void PrintTo(const GSettingsBindings& bindings, std::ostream* out) {
    *out << bindings.xdg_current_desktop;
}

// The binding functions run in a process of their own (key_binding_tool.cpp): "yes"/"no",
// "added" or the error.
ProgramRun binding_tool(const char* action, BindingDesktop desktop, const std::string& executable) {
    return run_program(
        {ZORV_KEY_BINDING_TOOL, action, std::string(binding_desktop_name(desktop)), executable});
}

class DesktopKeyBinding : public testing::TestWithParam<GSettingsBindings> {
protected:
    DesktopSession session;
    EnvironmentOverride environment;
};

TEST_P(DesktopKeyBinding, NothingIsWrittenUntilAskedThenTheDesktopReadsOurEntry) {
    const GSettingsBindings& target = GetParam();
    environment.set("XDG_CURRENT_DESKTOP", target.xdg_current_desktop);
    const std::string executable = awkward_folder + "/zorv-wallpaper-changer";
    ASSERT_EQ(binding_desktop(), target.desktop);

    // The user's own bindings are there before and stay.
    const std::string list = target.list_schema;
    const std::string entry = std::string(target.entry_schema) + ":" + target.entry_path;
    ASSERT_EQ(run_program({"gsettings", "set", list, target.list_key, "['mine']"}).exit_code, 0);
    EXPECT_THAT(binding_tool("has", target.desktop, executable).lines, ElementsAre("no"));
    // Only the user's agreement writes; asking whether it is there writes nothing.
    EXPECT_THAT(strings_of(gsettings_get(list, target.list_key)), ElementsAre("mine"));
    EXPECT_THAT(strings_of(gsettings_get(entry, target.command_key)), ElementsAre(""));

    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time == 0 ? "first" : "again");
        EXPECT_THAT(binding_tool("add", target.desktop, executable).lines, ElementsAre("added"));
        EXPECT_THAT(strings_of(gsettings_get(list, target.list_key)),
                    ElementsAre("mine", target.listed));
    }
    std::vector<std::string> command = strings_of(gsettings_get(entry, target.command_key));
    ASSERT_EQ(command.size(), 1u);
    EXPECT_THAT(argv_of(command[0]), ElementsAre(executable, "--change-now"));
    EXPECT_THAT(strings_of(gsettings_get(entry, "binding")), ElementsAre("<Control><Alt>w"));
    EXPECT_THAT(strings_of(gsettings_get(entry, "name")), ElementsAre(HasSubstr("Zorv")));
    EXPECT_THAT(binding_tool("has", target.desktop, executable).lines, ElementsAre("yes"));
    // Another copy of the program is not the one bound.
    EXPECT_THAT(binding_tool("has", target.desktop, "/usr/bin/zorv-wallpaper-changer").lines,
                ElementsAre("no"));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopKeyBinding,
    testing::Values(
        GSettingsBindings{"GNOME", BindingDesktop::gnome,
                          "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings",
                          "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
                          "zorv-wallpaper-changer/",
                          "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding",
                          "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
                          "zorv-wallpaper-changer/",
                          "command"},
        GSettingsBindings{"X-Cinnamon", BindingDesktop::cinnamon,
                          "org.cinnamon.desktop.keybindings", "custom-list",
                          "zorv-wallpaper-changer",
                          "org.cinnamon.desktop.keybindings.custom-keybinding",
                          "/org/cinnamon/desktop/keybindings/custom-keybindings/"
                          "zorv-wallpaper-changer/",
                          "command"}));

TEST(DesktopKeyBindingChoice, TheSessionsDesktopDecides) {
    struct Case {
        const char* xdg_current_desktop;
        const char* swaysock;
        BindingDesktop desktop;
    };
    const Case cases[] = {
        {"ubuntu:GNOME", nullptr, BindingDesktop::gnome},
        {"X-Cinnamon", nullptr, BindingDesktop::cinnamon},
        {"MATE", nullptr, BindingDesktop::mate},
        {"sway", nullptr, BindingDesktop::sway},
        {nullptr, "/run/user/1000/sway-ipc.sock", BindingDesktop::sway},
        {"KDE", nullptr, BindingDesktop::none},
        {"Hyprland", nullptr, BindingDesktop::none},
    };
    for (const Case& c : cases) {
        TempHome home;
        EnvironmentOverride environment;
        if (c.xdg_current_desktop) environment.set("XDG_CURRENT_DESKTOP", c.xdg_current_desktop);
        if (c.swaysock) environment.set("SWAYSOCK", c.swaysock);
        EXPECT_EQ(binding_desktop(), c.desktop)
            << (c.xdg_current_desktop ? c.xdg_current_desktop : c.swaysock);
    }
}

TEST(DesktopKeyBindingChoice, MateWithoutItsKeyBindingSchemaSaysSo) {
    DesktopSession session;
    // The MATE control centre's schema is not installed on the test machine.
    ProgramRun added = binding_tool("add", BindingDesktop::mate, "/usr/bin/zorv-wallpaper-changer");
    EXPECT_EQ(added.exit_code, 1);
    EXPECT_THAT(added.lines, ElementsAre(HasSubstr("org.mate.control-center.keybinding")));
}

// sway runs the binding's command with `sh -c`: the program at an awkward path must be run as
// itself, with --change-now, when the keys are pressed.
TEST(SwayKeyBinding, CtrlAltWRunsTheProgramWhateverItsPath) {
    DesktopSession session;
    EnvironmentOverride environment;
    HeadlessSway sway(session.home(), {OutputSize{}});
    environment.set("SWAYSOCK", sway.socket());
    ASSERT_EQ(binding_desktop(), BindingDesktop::sway);

    // sway runs as nobody when the test runs as root: the program and its record are open to
    // everyone.
    const fs::path folder = session.home() / ("programs" + awkward_folder);
    const fs::path record = session.home() / "programs" / "ran";
    const fs::path program = folder / "zorv-wallpaper-changer";
    write_file(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + record.string() + "'\n");
    for (fs::path at = folder; at != session.home(); at = at.parent_path())
        fs::permissions(at, fs::perms::all);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    Status added = add_desktop_binding(BindingDesktop::sway, program.string());
    ASSERT_TRUE(added.ok()) << added.error;
    ProgramRun pressed =
        run_program({"wtype", "-M", "ctrl", "-M", "alt", "w", "-m", "alt", "-m", "ctrl"},
                    {{"XDG_RUNTIME_DIR", sway.runtime_folder().string()},
                     {"WAYLAND_DISPLAY", sway.display_name()}});
    ASSERT_EQ(pressed.exit_code, 0) << testing::PrintToString(pressed.lines);
    EXPECT_TRUE(wait_until([&] { return fs::exists(record) && !read_file(record).empty(); }));
    EXPECT_EQ(read_file(record), program.string() + "|--change-now|");

    // What no quoting carries through every sway version is refused, not bound half-way.
    for (const char* path :
         {"/opt/a$HOME/zorv", "/opt/back\\slash/zorv", "/opt/new\nline/zorv", "relative/zorv"}) {
        Status refused = add_desktop_binding(BindingDesktop::sway, path);
        EXPECT_FALSE(refused.ok()) << path;
    }
}

}  // namespace
