/*
 * Derives the program's folders from environment variables. The cache and settings folders come
 * from their XDG variable if it is usable, else from a folder under HOME, and a std::runtime_error
 * is thrown when neither helps. Only temp_folder has a fixed fallback, so it does not throw for a
 * missing variable. The variables are read afresh on each call, and no folder is created here.
 */
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/environment.h"

namespace {

constexpr const char* WORKING_FOLDER_NAME = "zorv-wallpaper-changer";

// Turns an unset variable into an empty string, so callers need one test for both unset and empty.
std::string non_empty_variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string temp_folder() {
    std::string folder = non_empty_variable("TMPDIR");
    return folder.empty() ? "/tmp" : folder;
}

std::string working_folder() {
    // The base directory rules say that a relative XDG_CACHE_HOME is to be ignored.
    if (std::string cache = non_empty_variable("XDG_CACHE_HOME"); cache.starts_with('/'))
        return join_path(cache, WORKING_FOLDER_NAME);
    if (std::string home = non_empty_variable("HOME"); !home.empty())
        return join_path(join_path(home, ".cache"), WORKING_FOLDER_NAME);
    throw std::runtime_error("neither XDG_CACHE_HOME nor HOME is set");
}

std::string thumbnail_folder() {
    if (std::string cache = non_empty_variable("XDG_CACHE_HOME"); cache.starts_with('/'))
        return join_path(cache, "thumbnails");
    if (std::string home = non_empty_variable("HOME"); !home.empty())
        return join_path(join_path(home, ".cache"), "thumbnails");
    throw std::runtime_error("neither XDG_CACHE_HOME nor HOME is set");
}

std::string settings_root() {
    if (std::string config = non_empty_variable("XDG_CONFIG_HOME"); !config.empty()) return config;
    if (std::string home = non_empty_variable("HOME"); !home.empty())
        return join_path(home, ".config");
    throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set");
}

std::string home_folder() {
    std::string home = non_empty_variable("HOME");
    if (home.empty()) throw std::runtime_error("HOME is not set");
    return home;
}

// Adds a slash only where one is needed: "/home/u" and "/home/u/" both give "/home/u/.cache" for
// ".cache". An empty base gives the name alone, which keeps it relative instead of moving it to
// the root.
std::string join_path(std::string_view base, std::string_view name) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string_view text_line_end() {
    return "\n";
}
