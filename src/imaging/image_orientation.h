#pragma once

#include "imaging/exif_orientation.h"
#include "imaging/image.h"

// `image` turned and flipped as `orientation` says, so that it shows upright (its width and
// height swapped for the orientations that turn it a quarter turn). Upright leaves it as it is.
void turn_upright(Image& image, Orientation orientation);
