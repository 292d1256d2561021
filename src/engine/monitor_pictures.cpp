#include "engine/monitor_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "platform/files.h"

namespace {

unsigned big_endian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

std::optional<PictureSize> checked(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000) return std::nullopt;
    return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

// The frame header (SOFn) holds the size; segments before it are skipped by their lengths,
// so a large embedded thumbnail costs one seek, not a read.
std::optional<PictureSize> jpeg_size(std::ifstream& file) {
    unsigned char bytes[9];
    // A header that wanders on for ever is no picture worth showing.
    for (int segment = 0; segment < 1000; ++segment) {
        if (!file.read(reinterpret_cast<char*>(bytes), 2)) return std::nullopt;
        if (bytes[0] != 0xFF) return std::nullopt;
        unsigned char marker = bytes[1];
        // Fill bytes before a marker.
        while (marker == 0xFF) {
            if (!file.read(reinterpret_cast<char*>(&marker), 1)) return std::nullopt;
        }
        // Markers that stand alone, without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before a frame
        if (!file.read(reinterpret_cast<char*>(bytes), 2)) return std::nullopt;
        unsigned length = big_endian(bytes, 2);
        if (length < 2) return std::nullopt;
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || !file.read(reinterpret_cast<char*>(bytes), 5)) return std::nullopt;
            return checked(big_endian(bytes + 3, 2), big_endian(bytes + 1, 2));
        }
        file.seekg(length - 2, std::ios::cur);
    }
    return std::nullopt;
}

// Signature, then the IHDR chunk, which must come first.
std::optional<PictureSize> png_size(std::ifstream& file) {
    unsigned char bytes[24];
    if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return std::nullopt;
    if (std::string_view(reinterpret_cast<char*>(bytes), 8) != "\x89PNG\r\n\x1A\n" ||
        std::string_view(reinterpret_cast<char*>(bytes) + 12, 4) != "IHDR")
        return std::nullopt;
    return checked(big_endian(bytes + 16, 4), big_endian(bytes + 20, 4));
}

double aspect_distance(const PictureSize& picture, const DisplayMonitor& monitor) {
    return std::abs(std::log(static_cast<double>(picture.width) / picture.height) -
                    std::log(static_cast<double>(monitor.width) / std::max(monitor.height, 1)));
}

}  // namespace

std::optional<PictureSize> read_picture_size(const std::string& path) {
    std::ifstream file(to_fs_path(path), std::ios::binary);
    unsigned char start[2];
    if (!file.read(reinterpret_cast<char*>(start), 2)) return std::nullopt;
    if (start[0] == 0xFF && start[1] == 0xD8) return jpeg_size(file);
    file.seekg(0);
    return png_size(file);
}

std::vector<std::size_t> choose_pictures(std::span<const DisplayMonitor> monitors,
                                         std::span<const std::optional<PictureSize>> sizes,
                                         std::mt19937_64& random) {
    std::vector<std::size_t> chosen;
    if (sizes.empty()) return chosen;
    std::vector<bool> used(sizes.size(), false);
    auto pick = [&](const std::vector<std::size_t>& among) {
        std::uniform_int_distribution<std::size_t> index(0, among.size() - 1);
        return among[index(random)];
    };
    for (const DisplayMonitor& monitor : monitors) {
        // The pictures this monitor may get: those no monitor has yet, while any remain.
        bool fresh_left = std::find(used.begin(), used.end(), false) != used.end();
        std::vector<std::size_t> known, unknown;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (fresh_left && used[i]) continue;
            (sizes[i] ? known : unknown).push_back(i);
        }
        std::size_t choice;
        if (known.empty()) {
            choice = pick(unknown);
        } else {
            std::vector<std::size_t> fitting;
            for (std::size_t i : known) {
                const PictureSize& size = *sizes[i];
                bool portrait = size.height > size.width;
                if (portrait == monitor.portrait() && size.width >= monitor.width &&
                    size.height >= monitor.height)
                    fitting.push_back(i);
            }
            if (fitting.empty()) {
                double best = HUGE_VAL;
                for (std::size_t i : known) {
                    double distance = aspect_distance(*sizes[i], monitor);
                    // Sizes differ by whole pixels: closer than this is the same shape.
                    if (distance < best - 1e-9) {
                        best = distance;
                        fitting.clear();
                    }
                    if (distance <= best + 1e-9) fitting.push_back(i);
                }
            }
            choice = pick(fitting);
        }
        used[choice] = true;
        chosen.push_back(choice);
    }
    return chosen;
}
