/*
 * Has pictures decoded, laid out, checked, measured and encoded by a separate zorv-decode process,
 * and takes its results only after testing them. Picture files are opened here and passed on as
 * handles, together with shared memory or a memfd for the output, and a JSON request names each
 * handle by its place in the list. run_decoder() runs every such request; its JSON result is read
 * only when the run ended as answered. Composing and checking use one thread and one worker per
 * picture, while sizes are read many files to a run. No state is kept between calls.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stop_token>
#include <thread>
#include <tuple>
#include <utility>

#include "imaging/jpeg_encoder.h"
#include "imaging/monitor_layout.h"
#include "platform/console.h"
#include "platform/os_handle.h"
#include "platform/picture_worker.h"
#include "platform/shared_memory.h"

namespace {

using nlohmann::json;
using End = WorkerOutcome::End;

// The most pixels' bytes a decode may hand back: the largest picture the decoders agree to.
constexpr std::size_t pixel_capacity = static_cast<std::size_t>(max_image_pixels) * 4;

// The handles are plain values, so the caller must keep their owners open until this returns.
// Their order matters too: the number given to worker_handle_name() in the request is the handle's
// index here.
WorkerOutcome run_decoder(const json& request, std::vector<OsHandle> handles,
                          const WorkerLimits& limits) {
    WorkerTask task;
    task.program = find_worker_program("zorv-decode");
    task.profile = WorkerProfile::decode;
    task.request = request.dump();
    task.handles = std::move(handles);
    task.limits = limits;
    if (task.program.empty()) {
        WorkerOutcome outcome;
        outcome.error = "zorv-decode is not installed beside this program";
        return outcome;
    }
    // A default-made stop_token can never ask for a stop, so callers have no way to cancel the run
    // and `limits` is what they can bound it with.
    return run_worker(task, std::stop_token(), [](std::string_view line) { console_line(line); });
}

// What a run that did not answer means for the picture at `path`.
std::string failure_text(const WorkerOutcome& outcome, const std::string& path) {
    // Callers ask only after ruling out `answered`, which would give an empty text. `path` may
    // also be a description, such as "the sizes of 3 pictures", so each sentence has to read well
    // with either.
    switch (outcome.end) {
        case End::answered:
            break;
        case End::failed:
            return "cannot use the image " + path + ": " + outcome.error;
        case End::crashed:
            return "the decoder crashed on " + path + " (" + outcome.error + ")";
        case End::out_of_time:
            return "the decoder ran past its deadline on " + path;
        case End::nonsense:
            return "the decoder gave a wrong answer for " + path + " (" + outcome.error + ")";
        case End::stopped:
            return "the decoding of " + path + " was stopped";
        case End::not_started:
            return "cannot start the decoder for " + path + ": " + outcome.error;
    }
    return {};
}

// For a worker that did answer, but with something the checks here refuse. The wording matches
// that of End::nonsense, so both read alike to the user.
Status wrong_answer(const std::string& path, const std::string& what) {
    return {"the decoder gave a wrong answer for " + path + " (" + what + ")"};
}

// A missing key, a string or a fraction such as 12.5 all give nothing, so callers have one case to
// handle and json's get() is not reached with a wrong type.
std::optional<std::int64_t> integer(const json& result, const char* key) {
    auto found = result.find(key);
    if (found == result.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

// The width and height of an answer, when they are a picture's that the decoders may make.
std::optional<Size> answered_size(const json& result) {
    std::optional<std::int64_t> width = integer(result, "width");
    std::optional<std::int64_t> height = integer(result, "height");
    // The range check comes before the casts to int below, so those see only values that passed
    // it.
    if (!width || !height || !check_image_size(*width, *height).ok()) return std::nullopt;
    return Size{static_cast<int>(*width), static_cast<int>(*height)};
}

// A memfd for a worker to write a file into: not sealed, it grows as the worker writes.
std::optional<OwnedHandle> file_in_memory(const char* name, Status& status) {
    // MFD_CLOEXEC keeps the descriptor out of programs that another thread may start meanwhile;
    // the worker gets it through the task's handle list. The name is only a label and need not be
    // unique.
    int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        status = {std::string("cannot make shared memory: ") + std::strerror(errno)};
        return std::nullopt;
    }
    return OwnedHandle(fd);
}

// The JPEG file a worker wrote into `file`, checked: `stated` bytes when given, at most
// max_worker_jpeg_bytes, starting as a JPEG file does.
Status read_written_jpeg(const OwnedHandle& file, std::optional<std::int64_t> stated,
                         std::string& out) {
    // On failure `out` may hold part of the file or all of it, so a caller must drop it unless the
    // status is ok.
    int fd = static_cast<int>(file.get());
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {std::string("cannot read it: ") + std::strerror(errno)};
    // The size comes from the file itself and is bounded before the resize, so the worker cannot
    // make this process allocate without limit. A stated 5000 bytes with 4096 in the file is
    // refused as well.
    if (info.st_size <= 0 || info.st_size > max_worker_jpeg_bytes ||
        (stated && *stated != info.st_size))
        return {"a JPEG file of " + std::to_string(info.st_size) + " bytes"};
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        // Reads at an explicit offset because the descriptor's own position is shared with the
        // worker, whose writing may have moved it. A short read is fine: the next round goes on at
        // `done`.
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        // A signal came before any byte was read, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {std::string("cannot read it: ") + std::strerror(errno)};
        done += static_cast<std::size_t>(got);
    }
    if (!out.starts_with("\xff\xd8\xff")) return {"no JPEG file"};
    return {};
}

}  // namespace

// `memory` and `size` are emptied first and set together at the very end, so after any failure the
// caller finds no memory and a zero size.
Status decode_picture_to_shared_memory(const std::string& path, Size wanted,
                                       std::optional<SharedMemory>& memory, Size& size,
                                       const WorkerLimits& limits) {
    memory.reset();
    size = {};
    Status status;
    std::optional<OwnedHandle> file = open_file_for_worker(path, status);
    if (!file) return {"cannot use the image " + path + ": " + status.error};
    // The real size is known only from the answer, so the memory is made for the largest picture
    // allowed.
    std::optional<SharedMemory> pixels = SharedMemory::create(pixel_capacity, status);
    if (!pixels) return {"cannot decode the image " + path + ": " + status.error};
    // Index 0 is the file and 1 the pixels, as the request below names them.
    std::vector<OsHandle> handles{file->get(), pixels->handle()};
    json request = {{"task", "decode"},
                    {"file", worker_handle_name(0, handles[0])},
                    {"wanted", {std::max(wanted.width, 0), std::max(wanted.height, 0)}},
                    {"pixels", worker_handle_name(1, handles[1])},
                    {"capacity", pixel_capacity}};
    WorkerOutcome outcome;
    {
        // While the worker starts and decodes, the pages for a picture of the wanted size (what
        // a wallpaper-sized picture decodes to) are readied here, on another core: shared
        // memory comes a 4 KiB page at a time, and the worker then only maps them.
        const auto expected = static_cast<off_t>(std::min<std::size_t>(
            pixel_capacity,
            static_cast<std::size_t>(wanted.width) * std::max(wanted.height, 0) * 4));
        // Declared inside this block so that its destructor joins the thread here: the descriptor
        // must not be moved on or closed while fallocate still uses it.
        std::jthread readying;
        // A wanted 1920x1080 gives 8,294,400 bytes, which is 2025 pages. The width is tested on
        // its own because a negative one becomes huge as a size_t, and `expected` would then be
        // the full capacity.
        if (wanted.width > 0 && expected > 0)
            readying = std::jthread([fd = static_cast<int>(pixels->handle()), expected] {
                (void)::fallocate(fd, 0, 0, expected);
            });
        outcome = run_decoder(request, handles, limits);
    }
    if (outcome.end != End::answered) return {failure_text(outcome, path)};
    std::optional<Size> answered = answered_size(outcome.result);
    if (!answered) return wrong_answer(path, "a size that no picture may have");
    // The first factor is widened so that the product is not computed in int.
    const std::size_t bytes = static_cast<std::size_t>(answered->width) * answered->height * 4;
    // The stated size decides how far callers read, so it must fit in the mapping, whatever the
    // worker claims.
    if (bytes > pixels->size()) return wrong_answer(path, "more pixels than it was given");
    // The worker's pages, mapped here in one call rather than a fault each as they are read.
    if (bytes > 0) (void)::madvise(pixels->data(), bytes, MADV_POPULATE_READ);
    memory = std::move(pixels);
    size = *answered;
    return {};
}

// Copies no pixels: `out` refers straight to the shared memory the worker wrote into.
Status decode_picture(const std::string& path, Size wanted, Image& out,
                      const WorkerLimits& limits) {
    out = Image{};
    std::optional<SharedMemory> memory;
    Size size;
    if (Status decoded = decode_picture_to_shared_memory(path, wanted, memory, size, limits);
        !decoded.ok())
        return decoded;
    // Taken before the memory object is moved below, so this relies on a move keeping the mapping
    // at the same address.
    auto* pixels = reinterpret_cast<std::uint32_t*>(memory->data());
    out.width = size.width;
    out.height = size.height;
    // The length counts pixels, not bytes. The shared_ptr goes along as the owner, so that the
    // mapping lasts as long as the pixel buffer needs it.
    out.pixels = PixelBuffer::adopt(pixels, static_cast<std::size_t>(size.width) * size.height,
                                    std::make_shared<SharedMemory>(std::move(*memory)));
    return {};
}

// Monitor i shows picture i % count, so three monitors with two pictures show 0, 1 and 0, and
// pictures beyond the number of monitors are not opened. `out` is filled only after every worker
// succeeded.
Status compose_screen_in_workers(std::span<const std::string> image_paths, Size screen_size,
                                 std::span<const Rect> monitors, ComposedScreen& out) {
    out = ComposedScreen{};
    const std::size_t count = std::min(image_paths.size(), monitors.size());
    if (count == 0) return {"no picture or no monitor to lay it out on"};
    if (monitors.size() > max_compose_monitors)
        return {"cannot lay pictures out on more than " + std::to_string(max_compose_monitors) +
                " monitors"};
    if (screen_size.width <= 0 || screen_size.height <= 0 ||
        !check_image_size(screen_size.width, screen_size.height).ok())
        return {"cannot lay pictures out on a screen of " + std::to_string(screen_size.width) +
                "x" + std::to_string(screen_size.height) + " pixels"};

    // Each visible part of each monitor is a piece of the shared memory. A part that shows the
    // same pixels as one before it (the same picture on a monitor of the same size, the same
    // part of it) shares that one's pixels: they are made and stored once. What a piece shows:
    // its picture, its monitor's size, and the part of that monitor.
    using Shown = std::tuple<std::size_t, int, int, Rect>;
    std::vector<std::pair<Shown, std::size_t>> made;  // and where its pixels are
    std::vector<ScreenPiece> pieces;
    // One list per picture, so that one worker decodes its picture once and makes all the pieces
    // that show it.
    std::vector<json> requests(count, json::array());
    std::size_t bytes = 0;
    const std::vector<std::vector<Rect>> parts = visible_parts(monitors, screen_size);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& monitor = monitors[i];
        const std::size_t picture = i % count;
        for (const Rect& part : parts[i]) {
            // The part is taken relative to its monitor, so that position on the screen makes no
            // difference. One picture on two 1920x1080 monitors side by side gives {0, 1920, 1080,
            // {0, 0, 1920, 1080}} twice; the second finds the first and `bytes` stays at
            // 8,294,400.
            const Shown shown{
                picture, monitor.width, monitor.height,
                Rect{part.x - monitor.x, part.y - monitor.y, part.width, part.height}};
            auto same = std::find_if(made.begin(), made.end(),
                                     [&](const auto& earlier) { return earlier.first == shown; });
            if (same != made.end()) {
                pieces.push_back({part, same->second});
                continue;
            }
            // Only pieces that need pixels of their own count towards the limit; shared ones have
            // already been dealt with above.
            if (requests[picture].size() >= max_compose_pieces)
                return {"cannot lay pictures out on monitors that overlap this much"};
            // `bytes` is still the start of this piece here. It must be used before it is advanced
            // at the end of the loop.
            made.emplace_back(shown, bytes);
            pieces.push_back({part, bytes});
            // Unlike the key above, the request gives the monitor and the part in screen
            // coordinates.
            requests[picture].push_back(
                {{"monitor", {monitor.x, monitor.y, monitor.width, monitor.height}},
                 {"part", {part.x, part.y, part.width, part.height}},
                 {"offset", bytes}});
            // Pieces lie end to end: after one of 1920x1080, a 1280x1024 piece starts at 8,294,400
            // and ends at 13,537,280. As no two ranges overlap, the workers can fill the same
            // memory at the same time.
            bytes += static_cast<std::size_t>(part.width) * part.height * 4;
        }
    }
    if (bytes == 0) return {};  // no monitor shows on the screen: it is all black
    Status status;
    std::optional<SharedMemory> memory = SharedMemory::create(bytes, status);
    if (!memory) return {"cannot lay the pictures out: " + status.error};

    std::vector<Status> results(count);
    // Runs on several threads at once. What it shares with the others it only reads, apart from
    // its own entry in `results`, so no lock is needed.
    auto compose = [&](std::size_t i) {
        // The entry keeps its default Status, which counts as success below.
        if (requests[i].empty()) return;  // none of its monitors shows
        const std::string& path = image_paths[i];
        Status opened;
        std::optional<OwnedHandle> file = open_file_for_worker(path, opened);
        if (!file) {
            results[i] = {"cannot use the image " + path + ": " + opened.error};
            return;
        }
        std::vector<OsHandle> handles{file->get(), memory->handle()};
        json request = {{"task", "compose"},
                        {"file", worker_handle_name(0, handles[0])},
                        {"canvas", worker_handle_name(1, handles[1])},
                        {"pieces", requests[i]}};
        WorkerOutcome outcome = run_decoder(request, handles, {});
        if (outcome.end != End::answered)
            results[i] = {failure_text(outcome, path)};
        else if (!answered_size(outcome.result))
            results[i] = wrong_answer(path, "a size that no picture may have");
    };
    {
        // While the workers start and decode, the pages they write into are readied on another
        // core: shared memory comes a 4 KiB page at a time.
        std::jthread readying([fd = static_cast<int>(memory->handle()), bytes] {
            (void)::fallocate(fd, 0, 0, static_cast<off_t>(bytes));
        });
        // Each thread waits for its own worker and writes only its own result; this one takes
        // the first.
        std::vector<std::jthread> helpers;
        // Starts at 1 because picture 0 is done on this thread. The helpers and the readying
        // thread are joined where the block ends, so `results` is complete and `memory` no longer
        // in use before either is touched below.
        for (std::size_t i = 1; i < count; ++i) helpers.emplace_back(compose, i);
        compose(0);
    }
    // Reports the first failure in picture order, whichever worker failed first in time.
    for (Status& result : results)
        if (!result.ok()) return result;
    // The offsets in the pieces mean something only within this memory, so the two are handed over
    // together.
    out.pieces = std::move(pieces);
    out.memory = std::make_shared<SharedMemory>(std::move(*memory));
    return {};
}

// Lays the pieces out as one ordinary image for callers that need a single picture. Pieces that
// share pixels are copied from the same offset to each of their places.
Status compose_pictures_in_workers(std::span<const std::string> image_paths, Size canvas_size,
                                   std::span<const Rect> monitors, Image& canvas) {
    canvas = Image{};
    ComposedScreen screen;
    if (Status composed = compose_screen_in_workers(image_paths, canvas_size, monitors, screen);
        !composed.ok())
        return composed;
    Image whole;
    whole.allocate(canvas_size.width, canvas_size.height);
    for (const ScreenPiece& piece : screen.pieces) {
        const auto* rows =
            reinterpret_cast<const std::uint32_t*>(screen.memory->data() + piece.offset);
        const Rect& at = piece.on_screen;
        // Copies row by row because the strides differ: a piece's rows are `at.width` pixels
        // apart, the canvas rows are the canvas's own. For a 1920-wide piece at x 1920, row 1 is
        // read from pixel 1920 of the piece and written from column 1920 of the canvas.
        for (int y = 0; y < at.height; ++y)
            std::memcpy(whole.row(at.y + y) + at.x, rows + static_cast<std::size_t>(y) * at.width,
                        static_cast<std::size_t>(at.width) * 4);
    }
    // Moved in only when complete; after a failure `canvas` stays the empty image set at the top.
    canvas = std::move(whole);
    return {};
}

// `out` counts only when the status is ok: format and size are already filled in when the upright
// picture is read.
Status check_picture(const std::string& path, CheckedPicture& out, const WorkerLimits& limits) {
    out = CheckedPicture{};
    Status status;
    std::optional<OwnedHandle> file = open_file_for_worker(path, status);
    if (!file) return {"cannot use the image " + path + ": " + status.error};
    // Made for every check, since only the answer tells whether the picture is turned. If it is
    // not, the file is left unread.
    std::optional<OwnedHandle> upright = file_in_memory("zorv-upright", status);
    if (!upright) return {"cannot check the image " + path + ": " + status.error};
    std::vector<OsHandle> handles{file->get(), upright->get()};
    json request = {{"task", "check"},
                    {"file", worker_handle_name(0, handles[0])},
                    {"upright", worker_handle_name(1, handles[1])}};
    WorkerOutcome outcome = run_decoder(request, handles, limits);
    if (outcome.end != End::answered) return {failure_text(outcome, path)};
    const json& result = outcome.result;
    auto format = result.find("format");
    auto turned = result.find("turned");
    std::optional<Size> size = answered_size(result);
    static constexpr const char* formats[] = {"jpeg", "png", "webp", "gif", "bmp"};
    // The test for a missing key must come first, as the others look into the value. The name has
    // to match one of the list exactly, so callers never get any other format text.
    if (format == result.end() || !format->is_string() ||
        std::none_of(std::begin(formats), std::end(formats),
                     [&](const char* known) { return *format == known; }))
        return wrong_answer(path, "no picture format it reads");
    if (!size) return wrong_answer(path, "a size that no picture may have");
    if (turned == result.end() || !turned->is_boolean())
        return wrong_answer(path, "no word on whether the picture is turned");
    out.format = format->get<std::string>();
    out.width = size->width;
    out.height = size->height;
    if (turned->get<bool>()) {
        std::string jpeg;
        // The answer's length is not asked for here, so only the file's own size and its first
        // bytes are checked.
        if (Status read = read_written_jpeg(*upright, std::nullopt, jpeg); !read.ok())
            return wrong_answer(path, "the upright picture is " + read.error);
        out.upright_jpeg = std::move(jpeg);
    }
    return {};
}

// out[i] and results[i] belong to paths[i]. One bad picture fails the whole call, but the others
// are still checked to the end.
Status check_pictures(std::span<const std::string> paths, std::vector<CheckedPicture>& out) {
    out.clear();
    // Both vectors get their full size before any thread starts, because growing them later would
    // move the entries the threads write to.
    out.resize(paths.size());
    std::vector<Status> results(paths.size());
    {
        std::vector<std::jthread> helpers;
        // `i` is captured by value as the loop goes on changing it; the rest is shared by
        // reference and outlives the helpers, which are joined at the end of this block.
        for (std::size_t i = 1; i < paths.size(); ++i)
            helpers.emplace_back([&, i] { results[i] = check_picture(paths[i], out[i]); });
        if (!paths.empty()) results[0] = check_picture(paths[0], out[0]);
    }
    for (Status& result : results)
        if (!result.ok()) return result;
    return {};
}

Status encode_jpeg_in_worker(const Image& image, int quality, std::string& out) {
    out.clear();
    // The sides are checked one by one and the product is taken in 64 bits, so it cannot overflow.
    // The buffer must hold exactly width times height pixels, since the worker is told only those
    // two numbers.
    if (image.width <= 0 || image.height <= 0 || image.width > jpeg_max_side ||
        image.height > jpeg_max_side ||
        std::int64_t{image.width} * image.height > max_image_pixels ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        return {"cannot encode a picture of " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " pixels as a JPEG file"};
    Status status;
    const std::size_t bytes = image.pixels.size() * sizeof(std::uint32_t);
    std::optional<SharedMemory> memory = SharedMemory::create(bytes, status);
    if (!memory) return {"cannot encode the JPEG file: " + status.error};
    // The image's own buffer is not something to hand to another process, so the pixels are copied
    // into memory that is.
    std::memcpy(memory->data(), image.pixels.data(), bytes);
    std::optional<OwnedHandle> output = file_in_memory("zorv-jpeg", status);
    if (!output) return {"cannot encode the JPEG file: " + status.error};
    std::vector<OsHandle> handles{memory->handle(), output->get()};
    json request = {{"task", "encode_jpeg"}, {"pixels", worker_handle_name(0, handles[0])},
                    {"width", image.width},  {"height", image.height},
                    {"quality", quality},    {"output", worker_handle_name(1, handles[1])}};
    WorkerOutcome outcome = run_decoder(request, handles, {});
    const std::string what = "the JPEG file of " + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + " pixels";
    // Handled apart from failure_text(), whose words for this case speak of an image that cannot
    // be used, while here a file could not be made.
    if (outcome.end == End::failed) return {"cannot encode " + what + ": " + outcome.error};
    if (outcome.end != End::answered) return {failure_text(outcome, what)};
    std::optional<std::int64_t> stated = integer(outcome.result, "bytes");
    if (!stated) return wrong_answer(what, "no length");
    // The stated length is compared with the file's real one, so a file that was cut short is
    // refused even if it starts correctly.
    if (Status read = read_written_jpeg(*output, stated, out); !read.ok()) {
        // The read may have filled `out` before a check refused it.
        out.clear();
        return wrong_answer(what, read.error);
    }
    return {};
}

// sizes[i] belongs to paths[i] and is empty for a file that could not be opened or that the worker
// answered with null. If a run fails, the result is an empty vector and `status` says why;
// otherwise `status` is left untouched.
std::vector<std::optional<PictureSize>> read_picture_sizes(std::span<const std::string> paths,
                                                           Status& status) {
    std::vector<std::optional<PictureSize>> sizes(paths.size());
    // Has no step of its own: the inner loop moves `start` on, past files that cannot be opened
    // too.
    for (std::size_t start = 0; start < paths.size();) {
        // A batch: the files of this run that could be opened, and where each answer goes.
        std::vector<OwnedHandle> files;
        // Keeps answers and paths matched when files are skipped: if the second of four paths
        // cannot be opened, `places` is 0, 2, 3 and the second answer goes to sizes[2].
        std::vector<std::size_t> places;
        for (; start < paths.size() && files.size() < max_sizes_per_run; ++start) {
            Status ignored;
            if (std::optional<OwnedHandle> file = open_file_for_worker(paths[start], ignored)) {
                files.push_back(std::move(*file));
                places.push_back(start);
            }
        }
        // No file of this run could be opened, so there is nothing to start a worker for.
        if (files.empty()) continue;
        std::vector<OsHandle> handles;
        json names = json::array();
        for (std::size_t i = 0; i < files.size(); ++i) {
            handles.push_back(files[i].get());
            names.push_back(worker_handle_name(i, handles.back()));
        }
        WorkerOutcome outcome = run_decoder({{"task", "sizes"}, {"files", names}}, handles, {});
        const std::string what = "the sizes of " + std::to_string(files.size()) + " pictures";
        if (outcome.end != End::answered) {
            status = {failure_text(outcome, what)};
            return {};
        }
        auto answered = outcome.result.find("sizes");
        // Answers are matched to files by position alone, so a list of any other length cannot be
        // used.
        if (answered == outcome.result.end() || !answered->is_array() ||
            answered->size() != files.size()) {
            status = wrong_answer(what, "not one size for each file");
            return {};
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            const json& size = (*answered)[i];
            if (size.is_null()) continue;
            // The range read_picture_size itself allows.
            if (!size.is_array() || size.size() != 2 || !size[0].is_number_integer() ||
                !size[1].is_number_integer() || size[0] < 1 || size[1] < 1 || size[0] > 1'000'000 ||
                size[1] > 1'000'000) {
                // One impossible size discards the whole result, earlier batches included, as the
                // worker's other answers are then in doubt too.
                status = wrong_answer(what, "a size that no picture may have");
                return {};
            }
            // Both numbers are known to lie between 1 and 1,000,000 here, so they fit an int.
            sizes[places[i]] = PictureSize{size[0].get<int>(), size[1].get<int>()};
        }
    }
    return sizes;
}
