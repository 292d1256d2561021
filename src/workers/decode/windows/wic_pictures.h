#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"

// The picture work of zorv-decode on Windows, done by the Windows Imaging Component on bytes the
// worker read from the handles it was given. Every text on failure says what failed; the caller
// names the picture.

// A monitor's place on the whole desktop.
struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The whole file behind `handle` (read from its start), at most `max_bytes`.
Status read_whole_file(std::intptr_t handle, std::size_t max_bytes, std::vector<std::uint8_t>& out);
// `bytes` written into the file behind `handle` at its current place.
Status write_whole_file(std::intptr_t handle, const std::string& bytes);

// Decodes the picture in `file` whole (every pixel), in the apartment of the calling thread.
// Its format ("jpeg", "png", "gif", "bmp", "webp", "tiff" or "other"), its size as shown (its
// EXIF orientation applied) and, when that orientation turns it, the upright picture as JPEG
// file contents.
struct PictureCheck {
    std::string format;
    unsigned width = 0;
    unsigned height = 0;
    bool turned = false;
    std::string upright_jpeg;
};
Status check_picture_bytes(std::span<const std::uint8_t> file, PictureCheck& out);

// One JPEG picture of the whole desktop (the box around all `monitors`): monitor i shows
// `files[i % size]` scaled to fill it, aspect ratio kept and the overflow cropped equally on
// both sides; what no monitor covers is black. `failed_file` is the index of the picture that
// failed, or -1.
struct SpanPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::string jpeg;
};
Status compose_span(std::span<const std::vector<std::uint8_t>> files,
                    std::span<const MonitorArea> monitors, SpanPicture& out, int& failed_file);

// A thumbnail of the picture in `file`: upright, shrunk to fit `side` x `side` (never
// enlarged), as 0xffRRGGBB words, rows without padding; with `as_png` also as PNG file contents
// (without text chunks).
struct ThumbnailPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint32_t> pixels;
    std::string png;
};
Status make_thumbnail_picture(std::span<const std::uint8_t> file, unsigned side, bool as_png,
                              ThumbnailPicture& out);
