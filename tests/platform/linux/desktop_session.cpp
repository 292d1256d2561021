/*
 * Gives a test its own Linux desktop session and starts programs inside it. DesktopSession
 * rewrites this process's environment through EnvironmentOverride, starts a dbus-daemon and
 * exports its address; run_program and BackgroundProgram copy `environ` when they start a child,
 * so a child sees the session only if it is started while that object lives. Output comes back
 * through pipes that are polled against a deadline, so a silent child cannot block a read for
 * good. On the way out stop_bus ends the bus and its clients first, and only then do the members
 * put back the variables and the temporary HOME.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Reads one line from `fd`, waiting at most `timeout_ms` in all.
std::string read_line(int fd, int timeout_ms) {
    // Reads byte by byte so that nothing after the newline is taken from the pipe. At the
    // deadline, end of file or an error it returns what has arrived so far, possibly nothing.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        // The time left is cut to whole milliseconds, so 0 counts as over. The check comes before
        // poll because a negative timeout would make poll wait without limit.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// Whether `pid` has ended (gone, or a zombie that its new parent has not reaped yet).
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may hold a `)` itself, so the last one counts: in
    // `42 (a) b) Z 1` the state letter is two places after it. An unreadable file gives empty
    // text, which means the process is gone.
    std::size_t paren = text.rfind(')');
    return text.empty() || paren == std::string::npos || paren + 2 >= text.size() ||
           text[paren + 2] == 'Z' || text[paren + 2] == 'X';
}

// The processes of every client on the bus but `self`: the services it started for the test.
std::vector<pid_t> bus_client_pids(const std::string& address) {
    // Stays empty when the bus cannot be reached. A process with two connections is listed twice,
    // which does no harm in stop_bus: the second wait finds it ended.
    std::vector<pid_t> pids;
    GError* error = nullptr;
    GDBusConnection* bus = connect_to_bus(address, &error);
    if (!bus) {
        g_clear_error(&error);
        return pids;
    }
    // Gives null on an error or after 5 seconds, and that answer is then skipped: a client may
    // leave between the listing and the question about its pid.
    auto call = [&](const char* method, GVariant* parameters) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, parameters, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    if (GVariant* names = call("ListNames", nullptr)) {
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            // Unique names start with `:` (such as `:1.4`) and each connection has one; well-known
            // names are passed over because their owners already appear under a unique name.
            if (name[0] != ':' || std::strcmp(name, g_dbus_connection_get_unique_name(bus)) == 0)
                continue;
            if (GVariant* pid = call("GetConnectionUnixProcessID", g_variant_new("(s)", name))) {
                guint32 value = 0;
                g_variant_get(pid, "(u)", &value);
                // The test may hold further connections of its own. Its pid must stay out of the
                // list, since stop_bus kills what does not end in time.
                if (static_cast<pid_t>(value) != ::getpid())
                    pids.push_back(static_cast<pid_t>(value));
                g_variant_unref(pid);
            }
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return pids;
}

}  // namespace

// Opens a private connection rather than GDBus's shared one, so closing it disturbs no other user.
// The message bus flag makes GDBus say Hello, which gets the connection its unique name.
GDBusConnection* connect_to_bus(const std::string& address, GError** error) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// Undoes the changes newest first, so a name changed twice ends at its first value: with
// XDG_CACHE_HOME saved as unset and then as `/h/.cache`, the loop sets `/h/.cache` and then unsets
// it.
EnvironmentOverride::~EnvironmentOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

// Has to run before the change, and copies the text because setenv may invalidate the pointer from
// getenv. An empty optional records that the variable was not set, which differs from an empty
// value.
void EnvironmentOverride::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void EnvironmentOverride::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvironmentOverride::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

DesktopSession::DesktopSession() {
    namespace fs = std::filesystem;
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
          "MATE_DESKTOP_SESSION_ID", "SWAYSOCK", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
          "GSETTINGS_BACKEND", "GSETTINGS_SCHEMA_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        environment_.unset(name);
    fs::create_directories(home() / "runtime");
    // The XDG base directory specification wants the runtime folder open to its owner alone.
    fs::permissions(home() / "runtime", fs::perms::owner_all);
    environment_.set("XDG_CACHE_HOME", (home() / ".cache").string());
    environment_.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
    environment_.set("XDG_RUNTIME_DIR", (home() / "runtime").string());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The daemon prints its address to descriptor 3. If the pipe's write end already is 3, dup2
    // changes nothing and leaves close-on-exec set, so the flag is cleared separately. When exec
    // fails, _exit closes the pipe and the parent reads end of file at once.
    bus_pid_ = ::fork();
    if (bus_pid_ == 0) {
        ::dup2(fds[1], 3);
        ::fcntl(3, F_SETFD, 0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--print-address=3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed before this, or end of file would not show while the daemon
    // is missing. A failed fork gives an empty address too.
    bus_address_ = bus_pid_ > 0 ? read_line(fds[0], 10'000) : "";
    ::close(fds[0]);
    if (bus_address_.empty()) {
        // The destructor does not run for a constructor that throws, so the daemon, if there is
        // one, is ended here.
        stop_bus();
        throw std::runtime_error(
            "cannot start dbus-daemon (is the dbus-daemon package installed?)");
    }
    environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
}

DesktopSession::~DesktopSession() {
    stop_bus();
}

void DesktopSession::stop_bus() {
    // The clients have to be listed while the bus still answers.
    std::vector<pid_t> services =
        bus_address_.empty() ? std::vector<pid_t>{} : bus_client_pids(bus_address_);
    // The guard matters: kill with pid -1 would signal every process this user may signal.
    if (bus_pid_ > 0) {
        ::kill(bus_pid_, SIGTERM);
        ::waitpid(bus_pid_, nullptr, 0);
        bus_pid_ = -1;
    }
    // They leave when the bus goes (saving their files on the way out), and must be gone
    // before the HOME they write to is removed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // One deadline of 5 seconds covers all services together. They are not this process's children
    // as a rule, so they are watched through /proc instead of waitpid.
    for (pid_t pid : services) {
        while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!has_ended(pid)) ::kill(pid, SIGKILL);
    }
}

std::filesystem::path DesktopSession::wallpaper_cache() const {
    // Read afresh at each call, so the result follows set_cache_home.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return std::filesystem::path(cache ? cache : "") / "zorv-wallpaper-changer";
}

void DesktopSession::set_cache_home(const std::filesystem::path& folder) {
    environment_.set("XDG_CACHE_HOME", folder.string());
}

ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        std::string_view name = text.substr(0, text.find('='));
        // Inherited entries with a replaced name are dropped, because getenv in the child would
        // find the first of two entries and miss the new value.
        bool replaced = std::any_of(environment.begin(), environment.end(),
                                    [&](const auto& pair) { return pair.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // The pointers lead into the strings, so `entries` must not grow or change from here until the
    // spawn.
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);

    ProgramRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t child = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        run.lines.push_back("cannot run " + argv[0] + ": " + std::strerror(spawned));
        return run;
    }
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends at end of file, when no process holds the write end any more, or kills the child when
    // 30 seconds are over. Reading before waitpid keeps a child with much output from blocking on
    // a full pipe.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        char buffer[4096];
        ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // `a\n\nb\n` gives `a`, an empty line and `b`; the final newline adds no empty line, and a
    // last line without one is kept.
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        run.lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return run;
}

ProgramRun apply_with_engine(const std::string& image,
                             const std::vector<std::pair<std::string, std::string>>& environment) {
    return run_program({ZORV_ENGINE_EXE, "--apply", image}, environment);
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error_code overloads make a missing folder an empty result instead of an exception.
    // Folder order is unspecified, hence the sort.
    for (std::filesystem::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    for (const std::string& entry : extra) entries.push_back(entry);
    std::vector<char*> envp, args;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // SIGTERM ends it, whatever this process does with the signal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    // An ignored signal stays ignored across exec, and then the destructor's waitpid would not
    // return.
    posix_spawnattr_setsigdefault(&attributes, &terminate);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    output_ = fds[0];
    if (spawned != 0) {
        ::close(output_);
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
    }
}

// A program that has already ended stays a zombie until this waitpid, so its pid cannot have
// passed to another process when the signal is sent.
BackgroundProgram::~BackgroundProgram() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(output_);
}

// Consumes the output up to and including the matching line, so lines must be asked for in the
// order they are printed: after `a\nb\n`, says("b") drops `a` for good. End of file gives false at
// once, and an unfinished last line does not count.
bool BackgroundProgram::says(const std::string& line) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{output_, POLLIN, 0};
        // Short waits of 100 ms bring the loop back to the deadline check.
        if (::poll(&ready, 1, 100) <= 0) continue;
        char c;
        if (::read(output_, &c, 1) != 1) return false;
        if (c != '\n') {
            got += c;
            continue;
        }
        if (got == line) return true;
        got.clear();
    }
    return false;
}
