#pragma once

#include <string>
#include <string_view>

// Where the program keeps its files, as the platform names them. Paths are UTF-8 text.
// Each function throws std::runtime_error naming the missing variable when the platform
// gives no answer; the engine's construction lets that reach its caller.

// The folder for short-lived temporary files: %TEMP% on Windows; $TMPDIR, else /tmp, elsewhere.
std::string temp_folder();

// The user's own folder for the working image files and the kept downloads, which must outlive
// a sign-out (the desktop shows the working file at the next sign-in): %TEMP% on Windows, which
// is per user; elsewhere "zorv-wallpaper-changer" under $XDG_CACHE_HOME, else $HOME/.cache, never
// a fixed name in a folder that other users share. Not created here.
std::string working_folder();

// The per-user cache of picture thumbnails (see thumbnail_worker.h): the one the desktops share,
// "thumbnails" under $XDG_CACHE_HOME, else $HOME/.cache; on Windows the program's own,
// "Zorv Wallpaper Changer\thumbnails" under %LOCALAPPDATA%. Not created here.
std::string thumbnail_folder();

// The per-user root of settings folders: %LOCALAPPDATA% on Windows; $XDG_CONFIG_HOME, else
// $HOME/.config, elsewhere.
std::string settings_root();

// The user's home folder: %USERPROFILE% on Windows, $HOME elsewhere.
std::string home_folder();

// Joins two path parts with the platform's separator, unless `base` already ends in one.
std::string join_path(std::string_view base, std::string_view name);

// The line end of text files the program writes.
std::string_view text_line_end();
