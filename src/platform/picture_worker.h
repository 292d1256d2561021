#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/picture_size.h"
#include "platform/shared_memory.h"
#include "platform/status.h"
#include "platform/worker_process.h"

// Picture files are read by the worker zorv-decode only (see src/workers/decode): these run it
// from the program and check every answer before anything of it is used. Each call runs one
// worker on the calling thread; several calls may run at the same time. A failure names the
// picture and why:
//   "the decoder crashed on PATH (...)"            it died, or the sandbox ended it
//   "the decoder ran past its deadline on PATH"   it was ended for taking too long
//   "cannot use the image PATH: REASON"           the worker's own reason, such as "the picture
//                                                 needs more than N MiB" (its memory cap)
//   "the decoder gave a wrong answer for PATH (...)"   an answer that fails the checks

// The most handles one run of zorv-decode is given (its descriptor cap is 64), and the most
// files one "sizes" run reads.
inline constexpr std::int64_t max_decode_handle = 60;
inline constexpr std::size_t max_sizes_per_run = 32;
// The most monitors the pictures are laid out on, and the most pieces one "compose" run paints.
inline constexpr std::size_t max_compose_monitors = 64;
inline constexpr std::size_t max_compose_pieces = 1024;
// The quality of a photo turned upright, and of the whole-desktop picture: high enough that a
// picture shrunk and shown again shows no artefacts.
inline constexpr int upright_jpeg_quality = 95;
// The largest JPEG file a worker may hand back.
inline constexpr std::int64_t max_worker_jpeg_bytes = std::int64_t{256} << 20;

// The picture at `path`, upright, at a size that still covers `wanted` (see decode_image_file
// in imaging/image_decoder.h). The pixels are the worker's shared memory, adopted, not copied.
Status decode_picture(const std::string& path, Size wanted, Image& out,
                      const WorkerLimits& limits = {});

// The same, with the pixels left in the sealed shared memory that the worker wrote them into,
// for passing on to another process: its first `size.width` x `size.height` words.
Status decode_picture_to_shared_memory(const std::string& path, Size wanted,
                                       std::optional<SharedMemory>& memory, Size& size,
                                       const WorkerLimits& limits = {});

// A part of the screen that a worker painted: where it is, and where its pixels are in the
// shared memory, rows of its width one after another. Parts may share pixels.
struct ScreenPiece {
    Rect on_screen;
    std::size_t offset = 0;
};

// Pictures laid out on a screen: its painted pieces, black everywhere else.
struct ComposedScreen {
    std::vector<ScreenPiece> pieces;
    std::shared_ptr<const SharedMemory> memory;  // none when no piece shows
};

// The pictures that `monitors` show (picture i % n on monitor i; a picture beyond the monitors
// is left out), each scaled to fill its monitors (aspect ratio kept, cropped at the centre), on
// a screen of `screen_size`; a later monitor shows over an earlier one it overlaps. One worker
// per picture, all at the same time, each writing its own pieces into shared memory. On failure
// the error is that of the first picture that failed, in the order given.
Status compose_screen_in_workers(std::span<const std::string> image_paths, Size screen_size,
                                 std::span<const Rect> monitors, ComposedScreen& out);

// The same as one picture of `canvas_size`, black where no monitor is.
Status compose_pictures_in_workers(std::span<const std::string> image_paths, Size canvas_size,
                                   std::span<const Rect> monitors, Image& canvas);

// What the worker found a picture file to be, once it decoded it whole.
struct CheckedPicture {
    std::string format;  // "jpeg", "png", "webp", "gif" or "bmp"
    int width = 0;       // as shown, upright
    int height = 0;
    // Set when its EXIF orientation turns it: the upright picture as a JPEG file (no EXIF).
    std::optional<std::string> upright_jpeg;
};
Status check_picture(const std::string& path, CheckedPicture& out, const WorkerLimits& limits = {});

// check_picture for each of `paths`, one worker each, all at the same time; the error is that
// of the first picture that failed, in the order given.
Status check_pictures(std::span<const std::string> paths, std::vector<CheckedPicture>& out);

// `image` as a JPEG file at `quality`, encoded by the worker.
Status encode_jpeg_in_worker(const Image& image, int quality, std::string& out);

// The size each picture file's header states (see imaging/picture_size.h read_picture_size),
// read by workers a batch at a time; nullopt for a file that cannot be opened or states none.
// Empty (with `status` set) when a worker failed.
std::vector<std::optional<PictureSize>> read_picture_sizes(std::span<const std::string> paths,
                                                           Status& status);
