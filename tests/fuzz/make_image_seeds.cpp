// Writes the image decoders' seed files into the folder given: one small picture per format and
// variant the decoders handle, made with the test suite's encoders (scripts/make-fuzz-corpus.sh).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "test_images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_image_seeds FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const TestPicture picture = bands(24, 16, {{0xFF0000}, {0x00FF00}, {0x0000FF}});
    TestPicture clear = picture;
    clear.rgba[3] = 0;  // one transparent pixel: an RGBA PNG
    const std::pair<const char*, std::string> seeds[] = {
        {"baseline.jpg", encode_jpeg(picture)},
        {"progressive.jpg", encode_jpeg(picture, true)},
        {"rgb.png", encode_png(picture)},
        {"rgba.png", encode_png(clear)},
        {"lossless.webp", encode_webp(picture)},
        {"palette.gif", encode_gif(picture)},
        {"bottom-up.bmp", encode_bmp(picture)},
        // Photos as phones and cameras store them, with their orientation in EXIF data.
        {"exif-6.jpg", with_exif(encode_jpeg(picture), camera_exif(6))},
        {"exif-8-big-endian.png", with_exif(encode_png(picture), camera_exif(8, true))},
        {"exif-5.webp", with_exif(encode_webp(picture), camera_exif(5))},
    };
    for (const auto& [name, bytes] : seeds)
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), bytes.size());
    return 0;
}
