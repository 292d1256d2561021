/*
 * Runs the uninstalling program as a separate process in a temporary home and checks what is
 * deleted, what stays, the exit code and the printed error. The fixture puts a copy of the program
 * into that home; a test then lays out files, links, variables or running processes, calls
 * uninstall() and looks at the disk. Started processes inherit this process's environment, so a
 * variable has to be set before the call that should see it. The helper classes undo their changes
 * in their destructors, so each has to live until the checks that depend on it are done.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

const char* const program_folder = "Zorv Wallpaper Changer";
const char* const entry_name = "zorv-wallpaper-changer.desktop";
const char* const shortcut_name = "Zorv Wallpaper Changer.desktop";

// Sets or unsets one environment variable for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied because setenv or unsetenv below may invalidate the pointer from
        // getenv. When the variable was not set, old_ stays empty and the destructor unsets it
        // again instead of leaving an empty value.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A started process, ended and collected when the object goes unless the test collected it.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        // The pointers borrow the characters of `arguments`, which stay alive through the spawn
        // call, and the list has to end with a null pointer.
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // posix_spawnp returns its error number instead of setting errno. A name without a slash
        // is searched for on PATH, so "sleep" finds the system's program while a full path starts
        // exactly that file.
        if (int error = ::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ))
            throw std::runtime_error("cannot start " + arguments[0] + ": " + std::to_string(error));
    }
    ~Child() {
        // After ended() has collected the process, pid_ is -1, and kill(-1, SIGKILL) would hit
        // every process this user may signal, so this check has to come first.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once it has ended, nullopt while it runs.
    std::optional<int> ended() {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the process still runs. Once it is collected, the
        // kernel may give its number to another process, so pid_ is cleared and the destructor
        // signals nobody.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Makes `file` impossible for this process to delete: for root, whom permissions do not stop, by
// the immutable attribute; otherwise by taking the write permission of its folder.
class Undeletable {
public:
    explicit Undeletable(fs::path file) : file_(std::move(file)) {
        if (::geteuid() == 0) {
            immutable_ = set_immutable(true);
        } else {
            // Deleting a file needs write permission on its folder, not on the file. Mode 0555
            // still lets the folder be listed and entered, so the file stays visible.
            fs::permissions(file_.parent_path(), fs::perms(0555));
            read_only_folder_ = true;
        }
    }
    ~Undeletable() {
        // Has to happen before the temporary home is cleaned up, which the file would otherwise
        // block. An Undeletable local to a test body is destroyed before the fixture's members, so
        // the order holds.
        if (immutable_) set_immutable(false);
        if (read_only_folder_) fs::permissions(file_.parent_path(), fs::perms(0755));
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    // False only for root on a file whose attribute could not be set, for instance on a file
    // system without it; the test then skips itself.
    bool active() const { return immutable_ || read_only_folder_; }

private:
    bool set_immutable(bool on) const {
        int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Changes one bit and keeps the file's other attributes: 0x80000 becomes 0x80010 and later
        // 0x80000 again. If reading the flags failed, `done` is false and nothing is written back.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    fs::path file_;
    bool immutable_ = false;
    bool read_only_folder_ = false;
};

struct Outcome {
    int exit_code = -1;
    std::string error;
};

// Each test runs the removals in its own copy of the uninstalling program, in a temporary HOME
// with XDG_DATA_HOME unset (so the menu entry is looked for under HOME).
class RemoveProgramTraces : public testing::Test {
protected:
    RemoveProgramTraces() {
        fs::create_directories(program_.parent_path());
        // copy_file throws when the target exists, so a test that replaces the program has to
        // remove the old copy first.
        fs::copy_file(ZORV_UNINSTALL_INSTANCE, program_);
    }

    fs::path settings() const { return home_.config() / program_folder; }
    fs::path autostart_entry() const { return home_.config() / "autostart" / entry_name; }
    fs::path menu_entry() const { return home_.path() / ".local/share/applications" / entry_name; }
    fs::path favorite() const { return home_.path() / "Pictures/Zorv_Favorites/WP_1.jpg"; }
    fs::path working_image() const { return home_.working() / "daily_wallpaper_changer.jpg"; }

    Outcome uninstall() const {
        // popen hands the line to a shell, and the quotes keep a path with spaces in one piece.
        // Only standard output is captured, which is where the program prints its error.
        const std::string command = "'" + program_.string() + "' uninstall";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot run " + command);
        Outcome outcome;
        char buffer[256];
        // Reads until fread returns 0 at the end of the output, before pclose, so the program
        // can't be cut off while still writing.
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            outcome.error.append(buffer, got);
        int status = ::pclose(pipe);
        // The raw status packs more than the exit code: on Linux a program that returned 1 gives
        // 256, which WEXITSTATUS turns back into 1.
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    // Members are built in this order and program_ is derived from home_, so home_ has to stay
    // first.
    TempHome home_;
    ScopedVariable data_home_{"XDG_DATA_HOME", std::nullopt};
    const fs::path program_ = home_.path() / "bin/zorv-wallpaper-changer";
};

TEST_F(RemoveProgramTraces, RemovesEveryTraceAndNothingElse) {
    write_file(autostart_entry(), "[Desktop Entry]\n");
    write_file(menu_entry(), "[Desktop Entry]\n");
    write_file(home_.path() / "Desktop" / shortcut_name, "[Desktop Entry]\n");
    write_file(settings() / "settings.json", "{}");
    write_file(settings() / "settings.json.bad", "{");
    write_file(settings() / "cache/deeper/data", "x");
    fs::create_directories(settings() / "empty");
    write_file(favorite(), "jpeg");
    write_file(working_image(), "jpeg");
    write_file(working_image().parent_path() / "daily_wallpaper_changer_cache/0123.img", "jpeg");
    write_file(home_.path() / ".cache/other program/data", "x");
    const fs::path unrelated = home_.config() / "other program/settings.ini";
    write_file(unrelated, "[x]");
    write_file(home_.config() / "autostart/other.desktop", "[Desktop Entry]\n");

    Outcome outcome = uninstall();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    // symlink_status looks at the name itself, so even a dangling link left behind would count as
    // still there.
    for (const fs::path& gone :
         {autostart_entry(), menu_entry(), home_.path() / "Desktop" / shortcut_name, settings(),
          working_image().parent_path()})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    for (const fs::path& kept : {favorite(), unrelated, home_.path() / ".cache/other program/data",
                                 home_.config() / "autostart/other.desktop"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST_F(RemoveProgramTraces, NothingToRemoveIsFine) {
    Outcome outcome = uninstall();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error;
}

TEST_F(RemoveProgramTraces, TheShortcutGoesFromTheDesktopFolderThatUserDirsNames) {
    struct Case {
        const char* user_dirs;  // nullptr: no user-dirs.dirs at all
        const char* desktop;    // under HOME
        const char* other;      // a folder whose file of that name is not the shortcut
    };
    const std::string absolute = (home_.path() / "abs").string();
    // The escapes put \" into the file, so the folder meant is named Bureau "x". The string has to
    // outlive `cases`, which keeps only a pointer to it.
    const std::string absolute_line = "XDG_DESKTOP_DIR=\"" + absolute + "/Bureau \\\"x\\\"\"\n";
    // A missing file or a missing entry falls back to Desktop. A commented line doesn't count, the
    // later of two entries wins, and blanks around the name and a trailing slash are accepted. A
    // bare $HOME makes the home folder itself the desktop, hence the empty path.
    const Case cases[] = {
        {nullptr, "Desktop", "Schreibtisch"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Desktop", "Downloads"},
        {"# XDG_DESKTOP_DIR=\"$HOME/wrong\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         "Schreibtisch", "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/first\"\n  XDG_DESKTOP_DIR = \"$HOME/Mon bureau/\"\n",
         "Mon bureau", "first"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "", "Desktop"},
        {absolute_line.c_str(), "abs/Bureau \"x\"", "Desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_dirs ? c.user_dirs : "(no user-dirs.dirs)");
        const fs::path user_dirs = home_.config() / "user-dirs.dirs";
        fs::remove(user_dirs);
        if (c.user_dirs) write_file(user_dirs, c.user_dirs);
        const fs::path shortcut = home_.path() / c.desktop / shortcut_name;
        const fs::path other = home_.path() / c.other / shortcut_name;
        write_file(shortcut, "[Desktop Entry]\n");
        write_file(other, "[Desktop Entry]\n");

        EXPECT_EQ(uninstall().exit_code, 0);
        EXPECT_FALSE(fs::exists(shortcut));
        EXPECT_TRUE(fs::exists(other));
        // Desktop holds the shortcut in some cases and the file to keep in others, so nothing may
        // be carried over.
        fs::remove(other);
    }
}

TEST_F(RemoveProgramTraces, LinksGoAsLinksAndWhatTheyPointToStays) {
    const fs::path outside = home_.path() / "outside";
    write_file(outside / "precious.txt", "keep");
    write_file(outside / "sub/also.txt", "keep");
    write_file(settings() / "settings.json", "{}");
    // A removal that followed links would empty `outside` through this one; the link in sub checks
    // the same one level down.
    fs::create_directory_symlink(outside, settings() / "linked folder");
    fs::create_symlink(outside / "precious.txt", settings() / "linked file");
    fs::create_directories(settings() / "sub");
    fs::create_directory_symlink(outside / "sub", settings() / "sub/deeper link");

    EXPECT_EQ(uninstall().exit_code, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(settings())));
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
    EXPECT_EQ(read_file(outside / "sub/also.txt"), "keep");

    // The settings folder itself a link (to a dotfiles folder, say): only the link goes.
    const fs::path real_settings = home_.path() / "dotfiles/zorv";
    write_file(real_settings / "settings.json", "{}");
    // Creating a link over an existing path throws, so this relies on the first run having removed
    // the settings folder.
    fs::create_directory_symlink(real_settings, settings());
    EXPECT_EQ(uninstall().exit_code, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(settings())));
    EXPECT_EQ(read_file(real_settings / "settings.json"), "{}");
}

TEST_F(RemoveProgramTraces, WhatCannotBeRemovedStaysAndTheRestGoes) {
    const fs::path stuck = settings() / "locked/stuck.txt";
    write_file(stuck, "x");
    write_file(settings() / "settings.json", "{}");
    write_file(settings() / "a/b/c.txt", "x");
    write_file(settings() / "z.txt", "x");
    // Made only after all files are written, since its folder may refuse new ones from here on.
    Undeletable undeletable(stuck);
    if (!undeletable.active()) GTEST_SKIP() << "cannot make a file undeletable here";

    // A file that can't be deleted is not reported as a failure.
    EXPECT_EQ(uninstall().exit_code, 0);
    EXPECT_TRUE(fs::exists(stuck));
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(settings()))
        left.push_back(fs::relative(entry.path(), settings()));
    // The folder remains because it still holds the stuck file; the nested a/b/c.txt and the files
    // beside it have to be gone.
    EXPECT_THAT(left, testing::UnorderedElementsAre("locked", "locked/stuck.txt"));
}

TEST_F(RemoveProgramTraces, NoSettingsRootStopsAfterTheEarlierRemovals) {
    const fs::path data = home_.path() / "data";
    ScopedVariable data_home("XDG_DATA_HOME", data.string());
    write_file(data / "applications" / entry_name, "[Desktop Entry]\n");
    write_file(settings() / "settings.json", "{}");
    ScopedVariable no_config("XDG_CONFIG_HOME", std::nullopt);
    // With neither variable set there is no settings root, yet XDG_DATA_HOME still leads to the
    // menu entry. Its removal shows that the work before the failing step was done.
    ScopedVariable no_home("HOME", std::nullopt);

    Outcome outcome = uninstall();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.error, HasSubstr("XDG_CONFIG_HOME"));
    EXPECT_THAT(outcome.error, HasSubstr("HOME"));
    EXPECT_FALSE(fs::exists(data / "applications" / entry_name));
    EXPECT_TRUE(fs::exists(settings() / "settings.json"));
}

TEST_F(RemoveProgramTraces, ARelativeSettingsRootIsRefused) {
    // Relative to where the uninstalling program runs: the test's working folder.
    const std::string relative = "zorv-relative-" + std::to_string(::getpid());
    // The process number keeps parallel runs apart. The program inherits this working folder, so
    // the relative root would lead it to this very file.
    const fs::path folder = fs::current_path() / relative / program_folder;
    write_file(folder / "settings.json", "{}");
    ScopedVariable config("XDG_CONFIG_HOME", relative);

    Outcome outcome = uninstall();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.error, HasSubstr(relative));
    EXPECT_TRUE(fs::exists(folder / "settings.json"));
    // This folder lies in the working folder, not in the temporary home. Failed EXPECTs don't
    // leave the test, so it is still reached after them.
    fs::remove_all(fs::current_path() / relative);
}

TEST_F(RemoveProgramTraces, EndsTheOtherInstancesOnly) {
    // One started before an update replaced the program's file: it runs the old, deleted file.
    Child replaced({program_.string(), "sleep"});
    // Removing the file only takes its name away; the running process keeps the old one open, and
    // Linux marks its /proc exe link as deleted. The new copy is a different file at the same
    // path.
    fs::remove(program_);
    fs::copy_file(ZORV_UNINSTALL_INSTANCE, program_);
    Child first({program_.string(), "sleep"});
    Child second({program_.string(), "sleep"});
    Child other({"sleep", "60"});

    // The uninstalling copy comes back by itself, so it did not end itself.
    Outcome outcome = uninstall();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error;

    // Already ended when the call returned: they are only waiting for this test to collect them.
    for (Child* instance : {&replaced, &first, &second}) {
        std::optional<int> status = instance->ended();
        // ASSERT, because the next line dereferences the status. ended() doesn't wait, so an
        // instance still alive fails here at once.
        ASSERT_TRUE(status) << "instance " << instance->pid() << " still runs";
        // The sleep mode loops forever, so only a signal can end it; the raw status is then 9.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    }
    EXPECT_FALSE(other.ended()) << "a process of another program was ended";
}

}  // namespace
