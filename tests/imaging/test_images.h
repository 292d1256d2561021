#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pictures made in a test, encoded by the same libraries that decode them (so the decoders are
// checked against the reference encoders), and ways to damage the files.

struct Band {
    std::uint32_t rgb;  // 0xRRGGBB
    std::uint8_t alpha = 255;
};

struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Equal-width vertical bands, left to right.
TestPicture bands(int width, int height, const std::vector<Band>& colours);

std::string encode_png(const TestPicture& picture);  // RGBA when any pixel is transparent
std::string encode_jpeg(const TestPicture& picture, bool progressive = false);
// A valid progressive JPEG with one scan for every coefficient of every component (190 scans),
// the shape of the files that keep a decoder busy for minutes.
std::string encode_jpeg_with_many_scans(const TestPicture& picture);
std::string encode_webp(const TestPicture& picture);  // lossless
std::string encode_gif(const TestPicture& picture);   // at most 256 colours
std::string encode_bmp(const TestPicture& picture);   // 24-bit, bottom-up

// The file cut to its first `fraction`.
std::string truncated(const std::string& file, double fraction);
// The file with its header claiming another size; the rest is untouched.
std::string with_jpeg_size(std::string file, int width, int height);
std::string with_png_size(std::string file, int width, int height);

// A camera's EXIF data (a TIFF block, little-endian as most phones write it or big-endian as
// some cameras do) whose first directory states `orientation` (none when 0) among a few other
// tags, with an EXIF directory beside it.
std::string camera_exif(int orientation, bool big_endian = false);
// `file` (a JPEG, a PNG or a lossless WebP from the encoders above) with `exif` where cameras
// and phones put it: an APP1 segment right after a JPEG's start, an eXIf chunk after a PNG's
// header, an EXIF chunk after a WebP's image (the file turned into the extended format).
std::string with_exif(const std::string& file, const std::string& exif);
// The picture as a camera stores it when it writes `orientation` (1 to 8) for it: `shown` is
// what it looks like turned upright.
TestPicture stored_for_orientation(const TestPicture& shown, int orientation);
