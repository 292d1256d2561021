#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/picture_size.h"
#include "platform/status.h"
#include "platform/wallpaper.h"

// The desktop code's use of zorv-decode (src/workers/decode/windows): the program reads no byte
// of a picture itself. Each call runs one worker on the calling thread and checks its answer
// before anything of it is used. A failure names the picture and why.

// What the worker found a picture to be, once it decoded it whole.
struct DesktopPicture {
    std::string format;  // "jpeg", "png", "gif", "bmp", "webp", "tiff" or "other"
    int width = 0;       // as shown, upright
    int height = 0;
    // When its EXIF orientation turns it: the upright picture was written to `upright_path`.
    bool turned = false;
};
// Decodes the picture at `image_path` whole; when its EXIF orientation turns it, the upright
// picture is written (as a JPEG file) to `upright_path`, which is left alone otherwise.
Status check_picture_for_desktop(const std::string& image_path, const std::string& upright_path,
                                 DesktopPicture& out);

// The whole-desktop picture of compose_span_image (span_image.h), made by the worker into a
// file beside `output_path` and moved over it once checked.
Status compose_span_in_worker(std::span<const std::string> image_paths,
                              std::span<const DisplayMonitor> monitors,
                              const std::string& output_path);

// The size each picture file's header states (imaging/picture_size.h), read by the worker, at
// most 32 files a run; nullopt for a file that cannot be opened or states none. Empty, with
// `status` set, when a worker failed.
std::vector<std::optional<PictureSize>> read_picture_sizes_in_worker(
    std::span<const std::string> paths, Status& status);
