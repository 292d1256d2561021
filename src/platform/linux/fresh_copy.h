#pragma once

#include <functional>
#include <string>

#include "platform/status.h"

// Desktops remember a background by its path: told the same path again, they keep showing the
// picture they already loaded. So each change hands the desktop a copy of the image under a
// name it has never seen: "wallpaper-<N>.<ext>" in $XDG_CACHE_HOME/zorv-wallpaper-changer
// (else ~/.cache/zorv-wallpaper-changer), N one more than the newest copy there, the extension
// the one the file's content calls for (a PNG in "daily_wallpaper_changer.jpg" becomes
// "wallpaper-7.png").
//
// Makes that copy (whole or not at all, readable by all: display-manager greeters show the
// user's background from another account), calls `hand_over` with its absolute path, and
// then removes every older copy when `hand_over` succeeded, or the new copy when it failed (the
// desktop still shows the previous one). Applies from several threads or processes take turns
// on a lock in the cache folder, so a copy is never removed while another apply hands it over.
// The result is the failure to make the copy, or `hand_over`'s.
Status with_fresh_copy(const std::string& image_path,
                       const std::function<Status(const std::string& copy_path)>& hand_over);
