#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.h"

// Sets and unsets environment variables, and puts back what was there when destroyed.
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A desktop session of one test, as a user's login would give it, shared with nothing else:
// a temporary HOME (XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR
// inside it), none of the caller's desktop variables (nor DISPLAY: a test that wants a screen
// makes an XvfbDisplay after this), and a private D-Bus session bus exported as
// DBUS_SESSION_BUS_ADDRESS. Services that the bus starts on demand (dconf, xfconfd) keep their
// files in that HOME; they are ended with the bus, before the HOME is removed.
// Throws std::runtime_error when dbus-daemon is missing or does not start.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    // Where the program keeps its copies of the wallpaper.
    std::filesystem::path wallpaper_cache() const;
    const std::string& bus_address() const { return bus_address_; }
    // Moves XDG_CACHE_HOME (for the program and everything started from now on).
    void set_cache_home(const std::filesystem::path& folder);

private:
    void stop_bus();

    TempHome home_;
    EnvironmentOverride environment_;
    pid_t bus_pid_ = -1;
    std::string bus_address_;
};

// What a program printed (standard output and error together) and how it ended.
struct ProgramRun {
    int exit_code = -1;  // -1 when killed by a signal or after 30 seconds
    std::vector<std::string> lines;
};

// Runs `argv` (no shell) with the test's environment plus `environment`, and waits for it.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment = {});

// zorv-engine --apply FILE, as a user runs it.
ProgramRun apply_with_engine(const std::string& image,
                             const std::vector<std::pair<std::string, std::string>>& environment);

// A connection of the test's own to the bus at `address`, as a client of the bus; null (with
// `error` set) when it cannot be made.
GDBusConnection* connect_to_bus(const std::string& address, GError** error);

// The files in `folder` (names only, sorted); none when it does not exist.
std::vector<std::string> files_in(const std::filesystem::path& folder);

// A program that runs beside the test (a service of the test's own, a portal frontend), with
// the test's environment plus `extra` ("NAME=value"), its standard output readable through
// says(); ended when the object goes, if the private bus has not ended it before.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Whether the program printed the line `line` within ten seconds.
    bool says(const std::string& line);

private:
    pid_t pid_ = -1;
    int output_ = -1;
};
