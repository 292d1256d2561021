// The desktop program when a worker fails: on a private X11 desktop, pictures come from a
// loopback page through zorv-fetch; a fetch worker that crashes, floods or claims a wrong size
// fails that change only, the program answers on, and the next change works. A program killed
// in the middle of a change takes its worker with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "desktop_session.h"
#include "support/gate.h"
#include "support/stand_in_fetch.h"
#include "support/test_server.h"
#include "test_images.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t blue = 0x0000FF;

std::string read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The settings of a user whose one source is `page`, with a long interval: the loop changes
// once, at start.
std::string online_settings(const std::string& page) {
    return "{\"sources\": [\"" + page +
           "\"], \"interval_minutes\": 60, \"local_mode\": false, \"history\": []}";
}

// The processes whose parent is `parent`, by the name the kernel keeps ("zorv-fetch").
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && ppid == parent && comm == "(" + name + ")")
            found.push_back(std::stoi(pid));
    }
    return found;
}

// Running, not a zombie that nobody reaps yet (in a container the first process may not).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, comm;
    char state = 0;
    return stat >> field >> comm >> state && state != 'Z';
}

struct CommandRun {
    std::optional<int> exit_code;
    std::string output;
};

CommandRun run_command(DesktopSession& desktop, const std::string& option) {
    auto start = desktop.start_app({option});
    CommandRun run;
    run.exit_code = start->wait_for_exit(60s);
    run.output = start->output();
    return run;
}

TEST(WorkersEndToEnd, AFailingFetchWorkerFailsThatChangeAndTheProgramGoesOn) {
    DesktopSession desktop;
    desktop.use_only_picture("blue.png", blue);
    std::string picture = read_bytes(desktop.pictures() / "blue.png");
    TestServer server;
    server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='/picture.png'>picture</a>", "text/html");
    });
    server.server.Get("/picture.png", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(picture, "image/png");
    });
    server.start();
    write_file(desktop.home().settings_file(), online_settings(server.url("/page")));
    StandInFetch stand_in(desktop.home().path() / "stand-in");

    auto app = desktop.start_app();
    ASSERT_TRUE(wait_until([&] { return desktop.wallpaper_is(blue); }, 30s))
        << desktop.transcript(*app);

    const std::string image = server.url("/picture.png");
    const struct {
        const char* task;
        const char* how;
        std::string status;
    } cases[] = {
        {"find", "crash",
         "Status: Change Failed - the page reader crashed (it was ended by signal 11 (SIGSEGV))"},
        {"download", "crash",
         "Status: Download Failed - the downloader crashed on " + image +
             " (it was ended by signal 11 (SIGSEGV))"},
        {"download", "flood",
         "Status: Download Failed - the downloader answered nonsense on " + image},
        {"download", "wrong_size",
         "Status: Download Failed - the downloader answered nonsense on " + image},
    };
    for (const auto& c : cases) {
        stand_in.misbehave(c.task, c.how);
        CommandRun change = run_command(desktop, "--change-now");
        EXPECT_EQ(change.exit_code, 2) << c.task << ' ' << c.how << desktop.transcript(*app);
        EXPECT_EQ(change.output, c.status + "\n") << c.task << ' ' << c.how;
        EXPECT_TRUE(desktop.wallpaper_is(blue)) << c.task << ' ' << c.how;
        EXPECT_TRUE(wait_until([&] { return stand_in.all_gone(); }, 1s)) << c.task << ' ' << c.how;
    }
    ASSERT_TRUE(app->running()) << desktop.transcript(*app);

    stand_in.misbehave("none", "none");
    desktop.use_only_picture("red.png", red);
    picture = read_bytes(desktop.pictures() / "red.png");
    CommandRun change = run_command(desktop, "--change-now");
    EXPECT_EQ(change.exit_code, 0) << desktop.transcript(*app);
    EXPECT_TRUE(desktop.wallpaper_is(red)) << desktop.transcript(*app);
}

TEST(WorkersEndToEnd, APictureBeyondTheDecodersMemoryCapFailsThatChangeOnly) {
    DesktopSession desktop;
    desktop.use_only_picture("blue.png", blue);
    std::mutex served_lock;
    std::string served = read_bytes(desktop.pictures() / "blue.png");
    TestServer server;
    server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='/picture.png'>picture</a>", "text/html");
    });
    server.server.Get("/picture.png", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard guard(served_lock);
        response.set_content(served, "image/png");
    });
    server.start();
    write_file(desktop.home().settings_file(), online_settings(server.url("/page")));

    // The program's own workers, but the decoder under a cap of 256 MiB rather than the
    // program's: a valid 8000x8000 picture needs 244 MiB for its pixels alone.
    const fs::path workers = desktop.home().path() / "capped";
    fs::create_directories(workers);
    const std::string real_decoder = std::string(ZORV_WORKER_BUILD_DIR) + "/zorv-decode";
    std::ofstream(workers / "zorv-decode")
        << "#!/bin/sh\nexec '" << real_decoder
        << "' $(printf '%s\\n' \"$@\" | sed 's/^--memory-mib=.*/--memory-mib=256/')\n";
    fs::permissions(workers / "zorv-decode", fs::perms::owner_all);
    fs::create_symlink(std::string(ZORV_WORKER_BUILD_DIR) + "/zorv-fetch", workers / "zorv-fetch");
    const char* previous = std::getenv("ZORV_WORKER_DIR");
    const std::string restore = previous ? previous : "";
    ::setenv("ZORV_WORKER_DIR", workers.c_str(), 1);
    auto app = desktop.start_app();
    ::setenv("ZORV_WORKER_DIR", restore.c_str(), 1);
    ASSERT_TRUE(wait_until([&] { return desktop.wallpaper_is(blue); }, 30s))
        << desktop.transcript(*app);

    {
        std::lock_guard guard(served_lock);
        served = encode_png(bands(8000, 8000, {{red}, {blue}}));
    }
    CommandRun change = run_command(desktop, "--change-now");
    EXPECT_EQ(change.exit_code, 2) << desktop.transcript(*app);
    EXPECT_THAT(change.output, testing::HasSubstr("the picture needs more than 256 MiB"));
    EXPECT_TRUE(desktop.wallpaper_is(blue));
    ASSERT_TRUE(app->running()) << desktop.transcript(*app);

    {
        std::lock_guard guard(served_lock);
        served = encode_png(bands(320, 240, {{red}}));
    }
    change = run_command(desktop, "--change-now");
    EXPECT_EQ(change.exit_code, 0) << change.output << desktop.transcript(*app);
    EXPECT_TRUE(desktop.wallpaper_is(red)) << desktop.transcript(*app);
}

TEST(WorkersEndToEnd, AProgramKilledMidChangeTakesItsWorkerWithIt) {
    DesktopSession desktop;
    Gate stall;
    TestServer server;
    server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<a href='/stalled.png'>picture</a>", "text/html");
    });
    server.server.Get("/stalled.png", [&](const httplib::Request&, httplib::Response& response) {
        stall.pass();
        response.status = 404;
    });
    server.start();
    write_file(desktop.home().settings_file(), online_settings(server.url("/page")));

    auto app = desktop.start_app();
    std::vector<pid_t> workers;
    ASSERT_TRUE(wait_until(
        [&] {
            workers = children_named(app->pid(), "zorv-fetch");
            return !workers.empty();
        },
        30s))
        << desktop.transcript(*app);
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return !alive(workers.front()); }, 1s))
        << "the worker outlived the program by more than a second";
    stall.open();
}

}  // namespace

namespace {

std::string command_output(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

// The libraries that read bytes from outside: HTTP and TLS, and the picture codecs; pixman,
// with which the decode workers scale pictures onto the monitors; and GIO with GObject, which
// only a desktop that is asked through GSettings or D-Bus needs (loaded then).
const char* const kept_out_libraries[] = {"libcurl",    "libssl",         "libcrypto", "libjpeg",
                                          "libpng",     "libwebp",        "libgif",    "libnghttp",
                                          "libgio-2.0", "libgobject-2.0", "libpixman"};

// Those among the files that process `pid` maps, by file name.
std::set<std::string> mapped_kept_out_libraries(pid_t pid) {
    std::set<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        std::string name = line.substr(slash + 1);
        for (const char* library : kept_out_libraries)
            if (name.starts_with(library)) found.insert(name);
    }
    return found;
}

}  // namespace

TEST(WorkersEndToEnd, TheTrayProgramMapsNoWebOrPictureLibraryOfItsOwn) {
    // Linked: none of them is a library the program itself needs.
    std::string needed = command_output("readelf -d '" ZORV_APP_EXECUTABLE "'");
    for (const char* library : kept_out_libraries)
        EXPECT_EQ(needed.find(std::string("[") + library), std::string::npos) << library;

    // Mapped, after a change (a picture decoded) and the update check (the web): nothing
    // beyond what a minimal Qt window with a tray icon maps on the same desktop (Qt's own
    // libpng for icons, say).
    DesktopSession desktop;
    // A session bus where a login puts it (XDG_RUNTIME_DIR/bus), as every desktop session has:
    // with the X11 tray there, the program asks nothing of it and so loads no GIO.
    const fs::path bus_log = desktop.home().path() / "bus.log";
    ChildProcess bus({"dbus-daemon", "--session", "--nofork",
                      "--address=unix:path=" + (desktop.runtime_folder() / "bus").string()},
                     bus_log, bus_log);
    ASSERT_TRUE(wait_until([&] { return fs::exists(desktop.runtime_folder() / "bus"); }))
        << read_bytes(bus_log);
    auto app = desktop.start_app();
    ASSERT_TRUE(wait_until([&] {
        return desktop.wallpaper_is(0xFF0000) && app->count_lines("Settings saved.") == 1;
    })) << desktop.transcript(*app);
    const fs::path log = desktop.home().path() / "minimal.log";
    ChildProcess minimal({ZORV_MINIMAL_QT_WINDOW, ZORV_SOURCE_DIR "/resources/app_icon.png"}, log,
                         log);
    ASSERT_TRUE(wait_until([&] {
        return !desktop.probe().tray_icons_of_class("zorv_minimal_tray_window").empty();
    })) << read_bytes(log);

    std::set<std::string> ours = mapped_kept_out_libraries(app->pid());
    std::set<std::string> minimal_maps = mapped_kept_out_libraries(minimal.pid());
    for (const std::string& library : ours)
        EXPECT_TRUE(minimal_maps.contains(library))
            << library << " is mapped by the program but not by a minimal Qt window";
    EXPECT_TRUE(app->running()) << desktop.transcript(*app);
}
