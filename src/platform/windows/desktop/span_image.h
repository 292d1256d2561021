#pragma once

#include <span>
#include <string>

#include "platform/status.h"
#include "platform/wallpaper.h"

// Where the whole-desktop picture made from pictures whose first one is at `first_full_path`
// (absolute) is kept: "daily_wallpaper_changer_span.jpg" in the same folder.
std::wstring span_image_path(const std::wstring& first_full_path);

// Writes one JPEG picture of the whole desktop (the box around all `monitors`, its top left
// corner the box's) to `output_path`: monitor i shows `image_paths[i % size]` scaled to fill
// it, aspect ratio kept and the overflow cropped equally on both sides; what no monitor covers
// is black. The file is replaced whole or not at all; on failure the text names the picture or
// the file and what failed.
Status compose_span_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors, const std::string& output_path);
