#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/environment.h"

namespace {

std::string non_empty_variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string temp_folder() {
    std::string folder = non_empty_variable("TMPDIR");
    return folder.empty() ? "/tmp" : folder;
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

std::string join_path(std::string_view base, std::string_view name) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string_view text_line_end() {
    return "\n";
}
