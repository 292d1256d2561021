#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

// Thumbnails of picture files, kept in the shared cache the desktops use (see
// thumbnail_folder in environment.h): a PNG file per picture, named for the picture's URI,
// whose text chunks say which file (Thumb::URI) at which modification time (Thumb::MTime) it
// shows. Both making a thumbnail and reading a kept one happen in zorv-decode, which is given
// the files open: this side opens them, makes the new files and renames them into place once
// the worker's answer checks out.

// The largest side of a thumbnail (the cache's "large" size), and how many one run of
// zorv-decode handles: kept thumbnails, small and one descriptor each, many at once (its
// descriptor cap is 64); pictures to make thumbnails of, two descriptors each and a decode of a
// whole picture, fewer, so that the first come soon.
inline constexpr int thumbnail_side = 256;
inline constexpr std::size_t max_kept_thumbnails_per_run = 48;
inline constexpr std::size_t max_thumbnails_per_run = 16;
// The largest kept thumbnail file read; a larger one is made anew.
inline constexpr std::int64_t max_thumbnail_file_bytes = std::int64_t{4} << 20;
// The program named in the thumbnails it writes (Software).
inline constexpr const char* thumbnail_software = "Zorv Wallpaper Changer";

struct ThumbnailJob {
    std::string picture;     // the picture file's path
    std::string uri;         // its URI as the cache spells it (file:///..., percent-encoded)
    std::string cache_name;  // its thumbnail's file name in the cache ("<md5 of uri>.png")
};

struct Thumbnail {
    enum class Source { none, cache, made };
    Source source = Source::none;
    int width = 0;
    int height = 0;
    // x8r8g8b8 rows without padding (see imaging/image.h), at most thumbnail_side a side.
    std::vector<std::uint32_t> pixels;
    // For none: why there is no thumbnail ("the picture is gone", the worker's reason).
    std::string error;
};

// A thumbnail for each job, in the order given: the kept one in `cache_root`/large when it is
// there and still names the picture as it is now, else one made from the picture and kept there
// (written beside and renamed; the folders are made private, the files only the user's). A job
// whose picture is gone or cannot be decoded gets none, with the reason. Runs the workers on the
// calling thread; a stop request ends the worker under way and leaves the rest without.
std::vector<Thumbnail> load_thumbnails(std::span<const ThumbnailJob> jobs,
                                       const std::string& cache_root,
                                       const std::stop_token& stop = {});
