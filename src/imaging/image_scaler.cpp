/*
 * Fits pictures to monitors or to a box, cropping what sticks out, and paints them with pixman.
 * Work goes in two stages: reduce_to_cover halves a picture in place while it still covers the
 * wanted size, then paint_fill does the remaining fractional scaling in one pass.
 * compose_wallpapers runs both stages over a canvas shared by the monitors, and shrink_to_fit runs
 * them for a single target. When the picture already matches the area along one side, paint_fill
 * copies pixels without resampling.
 */
#include "imaging/image_scaler.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

struct PixmanImageUnref {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageUnref>;

// The pixman image borrows the pixels without copying them, so the Image must keep its buffer
// while the wrapper lives. For the target in paint_fill this is what makes the painting land in
// the canvas.
PixmanImage wrap(const Image& image) {
    // pixman only reads a source image, whatever the pointer's constness.
    auto* bits = const_cast<std::uint32_t*>(image.pixels.data());
    return PixmanImage(pixman_image_create_bits(PIXMAN_x8r8g8b8, image.width, image.height, bits,
                                                image.width * 4));
}

// Bilinear sampling skips source pixels once it shrinks by more than 2:1 and shimmers; below
// that a box filter averages every source pixel that falls in a destination pixel.
void set_downscale_filter(pixman_image_t* source, double shrink) {
    if (shrink <= 2.0) {
        pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        return;
    }
    int count = 0;
    pixman_fixed_t factor = pixman_double_to_fixed(shrink);
    // The last two arguments are subsample bits: 2 bits give 4 sub-pixel positions along each
    // axis.
    pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
        &count, factor, factor, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
        PIXMAN_KERNEL_BOX, 2, 2);
    pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
    // pixman keeps its own copy of the parameters, so the table can go now.
    std::free(parameters);
}

std::uint32_t average_of_four(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // Two channels at a time, 16 bits apart, so sums of four bytes cannot carry into each other.
    constexpr std::uint32_t low = 0x00ff00ff;
    // Adding 2 to each sum before dividing by 4 rounds to nearest: 1, 2, 2, 2 sum to 7, and 9 >> 2
    // is 2. The largest sum, 1022, fits in 16 bits. The shift pushes red's low bits towards blue,
    // and the mask in the return line removes them.
    std::uint32_t red_blue = ((a & low) + (b & low) + (c & low) + (d & low) + 0x00020002) >> 2;
    std::uint32_t green =
        (((a >> 8) & low) + ((b >> 8) & low) + ((c >> 8) & low) + ((d >> 8) & low) + 0x00020002) >>
        2;
    return 0xff000000u | (red_blue & low) | ((green & 0xff) << 8);
}

// An odd last row or column is dropped: 5x3 becomes 2x1. Both sides must be at least 2, or the
// result is empty; reduce_to_cover sees to that.
void halve(Image& picture) {
    Image half;
    half.allocate(picture.width / 2, picture.height / 2);
    for (int y = 0; y < half.height; ++y) {
        const std::uint32_t* top = picture.row(2 * y);
        const std::uint32_t* bottom = picture.row(2 * y + 1);
        std::uint32_t* out = half.row(y);
        for (int x = 0; x < half.width; ++x, top += 2, bottom += 2)
            out[x] = average_of_four(top[0], top[1], bottom[0], bottom[1]);
    }
    picture = std::move(half);
}

}  // namespace

void reduce_to_cover(Image& picture, Size wanted) {
    // For 1500x1000 wanted, 4000x3000 stops at 2000x1500, since 1000 would be too narrow. The
    // floor of 1 keeps a wanted size of zero from halving the picture away. Afterwards, filling an
    // area of the wanted size shrinks by less than 2:1.
    while (picture.width / 2 >= std::max(wanted.width, 1) &&
           picture.height / 2 >= std::max(wanted.height, 1))
        halve(picture);
}

std::optional<Offset> unscaled_offset(const Image& picture, Rect area) {
    // One side equal and the other no larger than the picture's means a fill scale of exactly 1. A
    // 1920x1200 picture on a 1920x1080 area gives the offset (0, 60).
    bool fills_at_same_size = (area.width == picture.width && area.height <= picture.height) ||
                              (area.height == picture.height && area.width <= picture.width);
    if (!fills_at_same_size) return std::nullopt;
    return Offset{(picture.width - area.width) / 2, (picture.height - area.height) / 2};
}

void paint_fill(const Image& picture, Image& canvas, Rect area) {
    // The sizes are divisors further down, so empty ones must leave here.
    if (picture.width <= 0 || picture.height <= 0 || area.width <= 0 || area.height <= 0) return;
    // The part of the area on the canvas, and where it starts within the area.
    const int left_edge = std::max(area.x, 0);
    const int top_edge = std::max(area.y, 0);
    const int right_edge = std::min(area.x + area.width, canvas.width);
    const int bottom_edge = std::min(area.y + area.height, canvas.height);
    if (right_edge <= left_edge || bottom_edge <= top_edge) return;
    // An area starting at x = -100 has its column 100 at canvas column 0, so into_x is 100.
    const int into_x = left_edge - area.x;
    const int into_y = top_edge - area.y;
    const int width = right_edge - left_edge;
    const int height = bottom_edge - top_edge;

    PixmanImage source = wrap(picture);
    PixmanImage target = wrap(canvas);
    // Filters reach past the picture's border; repeating the edge pixels there keeps the rim from
    // darkening.
    pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);

    if (std::optional<Offset> centre = unscaled_offset(picture, area)) {
        // A plain copy of the centre: resampling at 1:1 would only blur.
        pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(),
                                 centre->x + into_x, centre->y + into_y, 0, 0, left_edge, top_edge,
                                 width, height);
        return;
    }

    // The larger ratio covers both sides, and the surplus is cropped evenly. A 1600x1200 picture
    // on 1920x1080 has ratios 1.2 and 0.9, so scale is 1.2, left is 0 and top is (1200 - 900) / 2
    // = 150.
    double scale = std::max(static_cast<double>(area.width) / picture.width,
                            static_cast<double>(area.height) / picture.height);
    double left = (picture.width - area.width / scale) / 2;
    double top = (picture.height - area.height / scale) / 2;
    // Maps a point of the area (pixel centres at +0.5) to the picture.
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    // pixman maps destination points back to the source, hence the inverse of scale, with left and
    // top in picture pixels.
    transform.matrix[0][0] = pixman_double_to_fixed(1 / scale);
    transform.matrix[0][2] = pixman_double_to_fixed(left);
    transform.matrix[1][1] = pixman_double_to_fixed(1 / scale);
    transform.matrix[1][2] = pixman_double_to_fixed(top);
    pixman_image_set_transform(source.get(), &transform);
    set_downscale_filter(source.get(), 1 / scale);
    // into_x and into_y are area coordinates, since pixman applies the transform after adding
    // them.
    pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), into_x, into_y, 0,
                             0, left_edge, top_edge, width, height);
}

Image compose_wallpaper(Image picture, Size canvas_size, std::span<const Rect> monitors) {
    std::vector<Image> pictures;
    pictures.push_back(std::move(picture));
    return compose_wallpapers(std::move(pictures), canvas_size, monitors);
}

Image compose_wallpapers(std::vector<Image> pictures, Size canvas_size,
                         std::span<const Rect> monitors) {
    Image canvas;
    canvas.allocate(canvas_size.width, canvas_size.height);
    // Without pictures the canvas stays black; this also keeps the modulo below from dividing by
    // zero.
    if (pictures.empty()) return canvas;
    // Pictures beyond the number of monitors are never painted, so reducing them would be wasted
    // work.
    for (std::size_t i = 0; i < pictures.size() && i < monitors.size(); ++i)
        reduce_to_cover(pictures[i], wanted_size(i, pictures.size(), monitors));
    // Pictures repeat in turn: with 2 pictures and 3 monitors, the third shows the first picture
    // again.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        paint_fill(pictures[i % pictures.size()], canvas, monitors[i]);
    return canvas;
}

// Never enlarges: a picture that already fits comes back unchanged.
Image shrink_to_fit(Image picture, Size box) {
    if (picture.width <= 0 || picture.height <= 0 ||
        (picture.width <= box.width && picture.height <= box.height))
        return picture;
    // The smaller ratio, unlike in paint_fill, so that the whole picture fits inside the box.
    const double scale = std::min(static_cast<double>(box.width) / picture.width,
                                  static_cast<double>(box.height) / picture.height);
    // A very thin picture would round to nothing: 4000x10 in a 100x100 box has scale 0.025 and
    // height 0.25, which is raised to 1. The box must be at least 1 by 1, as std::clamp needs
    // ordered bounds.
    const Size fitted{
        std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, box.width),
        std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, box.height)};
    reduce_to_cover(picture, fitted);
    Image shrunk;
    shrunk.allocate(fitted.width, fitted.height);
    // Rounding can alter the proportions, and filling crops the difference instead of leaving a
    // black edge.
    paint_fill(picture, shrunk, {0, 0, fitted.width, fitted.height});
    return shrunk;
}
