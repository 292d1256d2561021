#pragma once

#include <string>

#include "platform/status.h"

// Sets the image file at `image_path` (JPEG, PNG, WebP, BMP or GIF, whatever its name says) as
// the wallpaper of every monitor, on the calling thread. Tries the platform's preferred
// mechanism first and falls back to the next one, writing a console line for each mechanism
// that fails; the result is a failure only when no mechanism could set the wallpaper.
//
// The platform is asked again on every call, even for the same path: desktops keep their own
// copy of the picture, and a changed file under an unchanged name must still show.
Status apply_wallpaper(const std::string& image_path);
