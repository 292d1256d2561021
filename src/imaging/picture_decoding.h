#pragma once

#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "platform/status.h"

// Decodes the pictures that `monitors` show (picture i % n on monitor i; a picture beyond the
// monitors is left out), each at the size of its largest monitor, all at the same time: one
// thread a picture. On failure the error is that of the first picture that failed, in the order
// given, and `pictures` is to be thrown away.
Status decode_pictures(std::span<const std::string> image_paths, std::span<const Rect> monitors,
                       std::vector<Image>& pictures);
