// zorv-engine: the wallpaper engine without a window, and tools to see what the online sources
// make of a page.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "engine/online_fetch.h"
#include "engine/wallpaper_manager.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/wallpaper.h"
#include "sources/url.h"

namespace {

// Each run carries out one command: `main` picks it by the first argument and the number of
// arguments, and the command's result becomes the exit status, 0 for done, 1 for a failure and 2
// for a command line it does not know. The run without arguments, `--once` and `--pick` each build
// a `WallpaperManager` and load the stored settings before using it. The other commands need no
// settings and go straight to the platform layer or the page reader.
constexpr const char* USAGE =
    "usage: zorv-engine [--once | --apply FILE... | --monitors | --pick | --links PAGE]\n"
    "  (none)           change the wallpaper now and at the interval, for 15 seconds\n"
    "  --once           change the wallpaper once with the stored settings\n"
    "  --apply FILE...  set an image file as the wallpaper of every monitor; with several,\n"
    "                   one per monitor in the order --monitors lists them\n"
    "  --monitors       list the monitors: name, WIDTHxHEIGHT+X+Y and orientation\n"
    "  --pick           ask the online sources of the stored settings for one image address\n"
    "  --links PAGE     list the links of a page (an http or https address, or a local file)";

// The engine without a window, for 15 seconds. It reads the stored settings first, as the
// window does, so that a run never replaces them with defaults.
int standalone_run() {
    WallpaperManager manager;
    manager.load_settings();
    manager.start();
    std::this_thread::sleep_for(std::chrono::seconds(15));
    manager.stop();
    // A cycle still under way is abandoned with the process.
    std::fflush(stdout);
    // `_Exit` runs no destructors, `manager`'s included, and need not flush stdio, hence the
    // `fflush` before it. The status is 0 even when no change succeeded.
    std::_Exit(0);
}

int once() {
    WallpaperManager manager;
    manager.load_settings();
    // The outcome converts to its `set` flag. A local pick that cannot be copied throws instead,
    // and `main` turns that into status 1.
    return manager.change_wallpaper() ? 0 : 1;
}

// `files` holds at least one path, as `main` asks for two arguments or more. These pictures bypass
// the change cycle, so neither the ban list nor the history is consulted.
int apply(const std::vector<std::string>& files) {
    Status applied = files.size() == 1 ? apply_wallpaper(files.front()) : apply_wallpapers(files);
    if (!applied.ok()) {
        std::fprintf(stderr, "Failed to set wallpaper: %s\n", applied.error.c_str());
        return 1;
    }
    return 0;
}

int monitors() {
    std::vector<DisplayMonitor> found = list_monitors();
    if (found.empty()) {
        std::fprintf(stderr, "No monitor found (is there a display?)\n");
        return 1;
    }
    // `%+d` always prints the sign, which also separates the numbers: a 1920 by 1080 monitor at x
    // -1920, y 0 gives "1920x1080-1920+0 landscape".
    for (const DisplayMonitor& monitor : found)
        std::printf("%s %dx%d%+d%+d %s\n", monitor.name.c_str(), monitor.width, monitor.height,
                    monitor.x, monitor.y, monitor.portrait() ? "portrait" : "landscape");
    return 0;
}

int usage_error() {
    std::fprintf(stderr, "%s\n", USAGE);
    return 2;
}

int pick() {
    WallpaperManager manager;
    manager.load_settings();
    const EngineSettings settings = manager.snapshot().settings;
    // Asked as the engine asks: through the fetch worker, with the default reader's bounds.
    std::string failure;
    // The last, empty field is the list of addresses to pass over, so the ban list plays no part
    // in this answer. The local folder setting is not looked at either.
    std::optional<FoundOnline> found = find_online_picture(OnlineSources{},
                                                           {settings.sources,
                                                            settings.resolutions,
                                                            settings.categories,
                                                            settings.search_tags,
                                                            Shape::landscape,
                                                            {}},
                                                           {}, failure);
    if (!failure.empty()) {
        std::fprintf(stderr, "Could not ask the online sources: %s\n", failure.c_str());
        return 1;
    }
    // This message goes to stdout, where the address would go, so a script has to tell the two
    // apart by the exit status.
    if (!found) {
        std::cout << "No wallpaper found." << std::endl;
        return 1;
    }
    std::cout << found->url << std::endl;
    return 0;
}

// Links of a local page resolve against its file address, as a browser would show them.
std::string file_address(const std::string& path) {
    std::error_code ignored;
    std::string absolute = from_fs_path(std::filesystem::absolute(to_fs_path(path), ignored));
    for (char& c : absolute)
        if (c == '\\') c = '/';
    return absolute.starts_with('/') ? "file://" + absolute : "file:///" + absolute;
}

int links(const std::string& page) {
    // The page is read in the fetch worker, as every page is.
    std::optional<std::string> failure;
    std::uint64_t left_off = 0;
    if (is_web_address(page)) {
        failure = list_page_links(page, nullptr, left_off);
    } else {
        Status opened;
        std::optional<OwnedHandle> file = open_file_for_worker(page, opened);
        if (!file) {
            std::fprintf(stderr, "Cannot open %s\n", page.c_str());
            return 1;
        }
        // `file` owns the handle and must stay in scope until this call returns.
        failure = list_page_links(file_address(page), &*file, left_off);
    }
    if (failure) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    // Links left off are only a notice; the status stays 0.
    if (left_off > 0)
        std::fprintf(stderr, "%llu more links were left off.\n",
                     static_cast<unsigned long long>(left_off));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = program_arguments(argc, argv);
    // The views point into `arguments`, which must outlive them unchanged.
    std::vector<std::string_view> args(arguments.begin(), arguments.end());
    try {
        if (args.empty()) return standalone_run();
        if (args.size() == 1 && args[0] == "--once") return once();
        if (args.size() >= 2 && args[0] == "--apply")
            return apply(std::vector<std::string>(args.begin() + 1, args.end()));
        if (args.size() == 1 && args[0] == "--monitors") return monitors();
        if (args.size() == 1 && args[0] == "--pick") return pick();
        if (args.size() == 2 && args[0] == "--links") return links(std::string(args[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zorv-engine: %s\n", error.what());
        return 1;
    }
    // Reached when no command matches in both name and count, such as `--apply` without a file or
    // `--once` with an extra word.
    return usage_error();
}
