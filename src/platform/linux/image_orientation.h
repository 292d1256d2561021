#pragma once

#include "platform/exif_orientation.h"
#include "platform/linux/image.h"

// `image` turned and flipped as `orientation` says, so that it shows upright (its width and
// height swapped for the orientations that turn it a quarter turn). Upright leaves it as it is.
void turn_upright(Image& image, Orientation orientation);
