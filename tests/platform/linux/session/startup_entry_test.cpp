#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/session/startup_entry_linux.h"
#include "platform/startup_entry.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Reads an Exec value back as a session's launcher does: the desktop file string escapes first,
// then the field codes (only %% may appear, meaning %), then the quoting into arguments.
// nullopt for anything a launcher would reject.
std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
    std::string command;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            command += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's':
                command += ' ';
                break;
            case 'n':
                command += '\n';
                break;
            case 't':
                command += '\t';
                break;
            case 'r':
                command += '\r';
                break;
            case '\\':
                command += '\\';
                break;
            default:
                return std::nullopt;
        }
    }

    std::vector<std::string> arguments;
    std::optional<std::string> current;
    bool quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == '%') {
            if (i + 1 == command.size() || command[i + 1] != '%') return std::nullopt;
            current = current.value_or("") + '%';
            ++i;
        } else if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (++i == command.size()) return std::nullopt;
                char next = command[i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
                *current += next;
            } else {
                *current += c;
            }
        } else if (c == ' ') {
            if (current) arguments.push_back(*current);
            current.reset();
        } else if (c == '"') {
            quoted = true;
            current = current.value_or("");
        } else if (std::string_view("\t\n'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
            // Reserved characters outside quotes.
            return std::nullopt;
        } else {
            current = current.value_or("") + c;
        }
    }
    if (quoted) return std::nullopt;
    if (current) arguments.push_back(*current);
    return arguments;
}

std::string exec_line(const std::string& entry) {
    std::string::size_type start = entry.find("\nExec=");
    if (start == std::string::npos) return {};
    start += 6;
    return entry.substr(start, entry.find('\n', start) - start);
}

const char* const odd_paths[] = {
    "/usr/bin/zorv-wallpaper-changer",   "/home/j\xc3\xb6rg/My Programs/zorv wallpaper changer",
    "/opt/say \"hi\"/it's/zorv",         "/opt/$HOME/`id`/zorv",
    "/opt/back\\slash\\\\double/zorv",   "/opt/100%/%f %U %%/zorv",
    "/opt/tab\there/new\nline/cr\rzorv", "/opt/;&|<>*?#()~=[]/zorv",
};

TEST(DesktopEntryExec, OddPathsComeBackAsTheSameArguments) {
    for (const char* path : odd_paths) {
        SCOPED_TRACE(path);
        std::string exec = desktop_entry_exec(path);
        EXPECT_EQ(exec.find_first_of("\n\r\t"), std::string::npos) << exec;
        auto arguments = parse_exec(exec);
        ASSERT_TRUE(arguments) << exec;
        EXPECT_THAT(*arguments, ElementsAre(path, "--startup")) << exec;
    }
}

TEST(DesktopEntryExec, EscapesInTheDocumentedOrder) {
    // Quoting doubles the backslash, the string value doubles it again; % is doubled once.
    EXPECT_EQ(desktop_entry_exec("/a\\b"), R"("/a\\\\b" --startup)");
    EXPECT_EQ(desktop_entry_exec("/a$b\"c`d"), R"("/a\\$b\\"c\\`d" --startup)");
    EXPECT_EQ(desktop_entry_exec("/50%"), R"("/50%%" --startup)");
}

// A session's own launcher (GLib's, through `gio launch`) runs the entry with the arguments it
// names: a script at an odd path reports what it was started as. No % in this path: GLib checks
// that the program exists by the Exec text before it turns %% into %, and so refuses such an
// entry, although it is written as the desktop entry rules ask.
TEST(DesktopEntryExec, GioLaunchRunsTheEntryAsWritten) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    TempHome home;
    const fs::path folder = home.path() / "odd $dir `x` \"q\" it's back\\slash\ttab";
    const fs::path script = folder / "zorv changer";
    const fs::path report = home.path() / "report";
    write_file(script,
               "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ZORV_REPORT.tmp\"\n"
               "mv \"$ZORV_REPORT.tmp\" \"$ZORV_REPORT\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path entry = home.path() / "zorv-wallpaper-changer.desktop";
    write_file(entry, startup_desktop_entry(script.string()));

    ::setenv("ZORV_REPORT", report.c_str(), 1);
    std::string command = "cd / && gio launch '" + entry.string() + "' 2>&1";
    int status = std::system(command.c_str());
    ::unsetenv("ZORV_REPORT");
    ASSERT_EQ(status, 0) << command;
    for (int attempt = 0; attempt < 500 && !fs::exists(report); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(report), script.string() + "\n--startup\n");
}

TEST(StartupEntry, OnWritesAnEntryThatStartsThisExecutableAndOffDeletesIt) {
    TempHome home;
    const fs::path file = home.config() / "autostart" / "zorv-wallpaper-changer.desktop";
    EXPECT_FALSE(startup_entry_exists());

    const std::string executable = running_executable_path();
    EXPECT_EQ(executable, fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(fs::path(executable).is_absolute());

    // The config folder does not exist yet: it and the autostart folder are made.
    ASSERT_FALSE(fs::exists(home.config()));
    ASSERT_TRUE(set_startup_entry(true).ok());
    EXPECT_TRUE(startup_entry_exists());
    const std::string entry = read_file(file);
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_THAT(entry, HasSubstr("\nType=Application\n"));
    EXPECT_THAT(entry, HasSubstr("\nName=Zorv Wallpaper Changer\n"));
    auto arguments = parse_exec(exec_line(entry));
    ASSERT_TRUE(arguments) << entry;
    EXPECT_THAT(*arguments, ElementsAre(executable, "--startup"));
    struct stat info {};
    ASSERT_EQ(::stat((home.config() / "autostart").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // On again rewrites the entry in place.
    write_file(file, "[Desktop Entry]\nExec=/old/path\n");
    ASSERT_TRUE(set_startup_entry(true).ok());
    EXPECT_EQ(read_file(file), entry);

    ASSERT_TRUE(set_startup_entry(false).ok());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(startup_entry_exists());
    EXPECT_TRUE(set_startup_entry(false).ok()) << "deleting a missing entry";
}

TEST(StartupEntry, AnyEntryTheUserLeftCountsAsOn) {
    TempHome home;
    const fs::path file = home.config() / "autostart" / "zorv-wallpaper-changer.desktop";
    write_file(file, "[Desktop Entry]\nType=Application\nExec=/elsewhere/zorv\nHidden=true\n");
    EXPECT_TRUE(startup_entry_exists());
    ASSERT_TRUE(set_startup_entry(false).ok());
    EXPECT_FALSE(fs::exists(file));
}

TEST(StartupEntry, FailuresAreReportedWithWhatFailed) {
    TempHome home;
    // A file where the autostart folder belongs.
    write_file(home.config() / "autostart", "not a folder");
    Status status = set_startup_entry(true);
    EXPECT_THAT(status.error, HasSubstr((home.config() / "autostart").string()));
    EXPECT_FALSE(startup_entry_exists());
    EXPECT_TRUE(set_startup_entry(false).ok()) << "there is no entry in a file";

    // No config root at all.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(startup_entry_exists());
    EXPECT_THAT(set_startup_entry(true).error, HasSubstr("HOME"));
    EXPECT_THAT(set_startup_entry(false).error, HasSubstr("HOME"));
}

}  // namespace
