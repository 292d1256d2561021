#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh, empty folder used as HOME, XDG_CONFIG_HOME (HOME/.config), XDG_CACHE_HOME
// (HOME/.cache), XDG_DATA_HOME (HOME/.local/share) and TMPDIR (HOME/tmp) for one test, with the
// variables that name a desktop session unset; the environment is restored and the folder
// removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path config() const { return root_ / ".config"; }
    // The program's own folder for its working image files and kept downloads.
    std::filesystem::path working() const { return root_ / ".cache" / "zorv-wallpaper-changer"; }
    std::filesystem::path settings_file() const {
        return config() / "Zorv Wallpaper Changer" / "settings.json";
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::string> unset_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// `text` as a JSON string literal, for settings files written by hand in tests.
std::string json_string(const std::string& text);
