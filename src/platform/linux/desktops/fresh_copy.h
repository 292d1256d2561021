#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

// Desktops remember a background by its path: told the same path again, they keep showing the
// picture they already loaded. So each change hands the desktop a copy of the image under a
// name it has never seen: "wallpaper-<N>.<ext>" in $XDG_CACHE_HOME/zorv-wallpaper-changer
// (else ~/.cache/zorv-wallpaper-changer), N one more than the newest copy there, the extension
// the one the file's content calls for (a PNG in "daily_wallpaper_changer.jpg" becomes
// "wallpaper-7.png"). A photo whose EXIF data says to turn it (a phone's portrait photo, stored
// on its side) is copied turned upright, as a JPEG without EXIF data ("wallpaper-8.jpg"), since
// many desktops would show it as stored.
//
// Makes that copy (whole or not at all, readable by all: display-manager greeters show the
// user's background from another account), calls `hand_over` with its absolute path, and
// then removes every older copy when `hand_over` succeeded, or the new copy when it failed (the
// desktop still shows the previous one). Applies from several threads or processes take turns
// on a lock in the cache folder, so a copy is never removed while another apply hands it over.
// The result is the failure to make the copy, or `hand_over`'s.
Status with_fresh_copy(const std::string& image_path,
                       const std::function<Status(const std::string& copy_path)>& hand_over);

// The same for several pictures at once (one per monitor): a copy of each under a new name of
// its own, in the order given, all handed over in one call. When `hand_over` succeeds every
// older copy goes, but none of this call's; when it fails, this call's copies go.
Status with_fresh_copies(
    std::span<const std::string> image_paths,
    const std::function<Status(std::span<const std::string> copy_paths)>& hand_over);

// The same for a picture made here rather than copied (the whole-desktop picture of
// spanned_image.h): `bytes` become the new copy, named "wallpaper-<N><suffix>" (the suffix
// starting with '.', such as ".spanned.jpg").
Status with_fresh_file(std::string_view bytes, std::string_view suffix,
                       const std::function<Status(const std::string& copy_path)>& hand_over);

// Whether `path` names a copy in the folder above whose name ends in `suffix`: one that this
// program handed a desktop. Pure but for reading the environment.
bool is_fresh_copy(const std::string& path, std::string_view suffix);

// The copies in the folder now, by absolute path (none when there is no folder). While a
// `hand_over` runs, these are the copies that earlier applies handed over and this apply's own.
std::vector<std::string> list_fresh_copies();
