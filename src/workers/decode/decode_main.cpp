// zorv-decode: the one program that reads picture files, confined before it reads a byte of
// them (no file may be opened, no socket made). It reads the descriptors the program passed and
// answers with pixels in shared memory the program made, or with bytes in a descriptor it
// passed. One task a run, named by the request's "task":
//
//   {"task": "decode", "file": FD, "wanted": [W, H], "pixels": FD, "capacity": BYTES}
//     -> {"width": W, "height": H}: the picture, upright, as x8r8g8b8 rows without padding at
//        the start of the shared memory (a JPEG decoded at a reduced size that still covers
//        `wanted`, as decode_image does)
//   {"task": "compose", "file": FD, "canvas": FD,
//    "pieces": [{"monitor": [X, Y, W, H], "part": [X, Y, W, H], "offset": BYTES}, ...]}
//     -> {"width": W, "height": H}: the picture, upright, scaled to fill each monitor (aspect
//        ratio kept, cropped at the centre); each piece's part of its monitor written into the
//        shared memory `canvas` at its offset, as x8r8g8b8 rows of the part's width without
//        padding. The answer is the size the picture was decoded at
//   {"task": "check", "file": FD, "upright": FD}
//     -> {"format": "jpeg", "width": W, "height": H, "turned": BOOL}: the picture decoded whole
//        and its size as shown; when its EXIF orientation turns it, the upright picture as a
//        JPEG was written into `upright` (`turned` true)
//   {"task": "encode_jpeg", "pixels": FD, "width": W, "height": H, "quality": Q, "output": FD}
//     -> {"bytes": N}: the pixels of the shared memory as a JPEG file written into `output`
//   {"task": "sizes", "files": [FD, ...]}
//     -> {"sizes": [[W, H] or null, ...]}: each file's size as its header states it (see
//        read_picture_size), in the order given
//   {"task": "thumbnails", "pixels": FD, "items": [ITEM, ...]} with at most
//   max_kept_thumbnails_per_run items, each either
//       {"cached": FD, "uri": U, "mtime": T}: a thumbnail file kept earlier, used when its
//       Thumb::URI and Thumb::MTime chunks say U and T, or
//       {"picture": FD, "uri": U, "mtime": T, "size": N, "output": FD}: a picture to make one
//       of ("output" may be left out: nothing is written)
//     -> {"thumbnails": [ANSWER, ...]}, one per item: {"width": W, "height": H} (and "bytes": N
//        for a made one, the PNG file with those chunks written into `output`), {"stale": true}
//        for a kept file that does not do, or {"error": "..."}. Thumbnail i is at most
//        thumbnail_side a side, upright, as x8r8g8b8 rows at thumbnail i's place in the shared
//        memory (i * thumbnail_side * thumbnail_side * 4 bytes in)
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_decoder.h"
#include "imaging/image_scaler.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/monitor_layout.h"
#include "imaging/picture_size.h"
#include "imaging/pixel_buffer.h"
#include "imaging/png_encoder.h"
#include "platform/picture_worker.h"
#include "platform/shared_memory.h"
#include "platform/thumbnail_worker.h"
#include "workers/worker_io.h"

namespace {

using nlohmann::json;

// What the process needs besides a picture's pixels and file: its code and libraries, its
// stack, the decoders' own tables and rows.
constexpr std::uint64_t working_allowance = std::uint64_t{64} << 20;

std::string needs_more_text(const WorkerArguments& arguments) {
    return "the picture needs more than " +
           std::to_string(arguments.limits.memory_bytes / (std::uint64_t{1024} * 1024)) + " MiB";
}

std::string errno_text() {
    return std::strerror(errno);
}

// A name of the request's handles that the program passed: 3 and up, below the worker's cap.
std::optional<int> handle_of(const json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer()) return std::nullopt;
    auto fd = found->get<std::int64_t>();
    if (fd < 3 || fd > max_decode_handle) return std::nullopt;
    return static_cast<int>(fd);
}

std::optional<std::int64_t> number_of(const json& request, const char* key, std::int64_t low,
                                      std::int64_t high) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer()) return std::nullopt;
    auto value = found->get<std::int64_t>();
    if (value < low || value > high) return std::nullopt;
    return value;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return {"cannot write the JPEG file: " + errno_text()};
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Whether a picture of the size its header states, turned when it says so, fits in the memory
// cap beside its file: checked before any pixel memory is taken. Only JPEG and PNG files state
// their size where it can be read without a decoder; for the others the cap itself answers
// (std::bad_alloc).
bool fits_in_memory(const PictureFile& file, const WorkerArguments& arguments,
                    std::uint64_t also_mapped = 0) {
    struct MemoryBuffer : std::streambuf {
        explicit MemoryBuffer(std::span<const std::uint8_t> data) {
            char* start = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
            setg(start, start, start + data.size());
        }
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                         std::ios_base::openmode) override {
            char* target = (direction == std::ios_base::beg   ? eback()
                            : direction == std::ios_base::cur ? gptr()
                                                              : egptr()) +
                           offset;
            if (target < eback() || target > egptr()) return pos_type(off_type(-1));
            setg(eback(), target, egptr());
            return pos_type(target - eback());
        }
        pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
            return seekoff(off_type(position), std::ios_base::beg, mode);
        }
    } buffer(file.bytes());
    std::istream stream(&buffer);
    std::optional<PictureSize> size = read_picture_size(stream);
    // A size the decoders refuse anyway is refused by them, with its own reason.
    if (!size || !check_image_size(size->width, size->height).ok()) return true;
    std::uint64_t pixels = std::uint64_t(size->width) * std::uint64_t(size->height) * 4;
    // Turning a picture upright takes a second picture's memory, and so does a picture that is
    // copied into the shared memory rather than decoded there.
    bool turned = picture_orientation(file.bytes()) != Orientation::upright;
    std::uint64_t need = working_allowance + also_mapped +
                         std::max<std::uint64_t>(file.size + pixels * (turned ? 2 : 1), pixels * 2);
    return need <= arguments.limits.memory_bytes;
}

Status run_decode(const json& request, const WorkerArguments& arguments, json& result) {
    auto wanted = request.find("wanted");
    std::optional<int> pixels = handle_of(request, "pixels");
    std::optional<std::int64_t> capacity =
        number_of(request, "capacity", 0, max_image_pixels * std::int64_t{4});
    if (wanted == request.end() || !wanted->is_array() || wanted->size() != 2 ||
        !(*wanted)[0].is_number_integer() || !(*wanted)[1].is_number_integer() || !pixels ||
        !capacity)
        return {"the decode request is incomplete"};
    Size size{static_cast<int>(
                  std::clamp<std::int64_t>((*wanted)[0].get<std::int64_t>(), 0, max_image_side)),
              static_cast<int>(
                  std::clamp<std::int64_t>((*wanted)[1].get<std::int64_t>(), 0, max_image_side))};
    std::optional<int> fd = handle_of(request, "file");
    if (!fd) return {"the request names no picture file"};
    PictureFile file;
    if (Status read = read_picture_file(*fd, max_picture_file_size, file); !read.ok()) return read;
    if (!fits_in_memory(file, arguments)) return {needs_more_text(arguments)};

    // The picture is decoded straight into the shared memory: the decoder's picture, or when
    // the photo is turned, the upright one that turning makes second. Should a decoder take
    // pixels otherwise, they are copied over below.
    const int last_taken = picture_orientation(file.bytes()) != Orientation::upright ? 2 : 1;
    int taken = 0;
    const std::uint32_t* shared_pixels = nullptr;
    set_pixel_source([&](std::size_t count) -> PixelBuffer {
        if (++taken != last_taken || count * 4 > static_cast<std::uint64_t>(*capacity)) return {};
        Status ignored;
        std::optional<SharedMemory> memory = SharedMemory::open(*pixels, count * 4, ignored);
        if (!memory) return {};
        // Its pages in one call rather than a fault each (shared memory has no huge pages).
        ::madvise(memory->data(), count * 4, MADV_POPULATE_WRITE);
        auto* data = reinterpret_cast<std::uint32_t*>(memory->data());
        shared_pixels = data;
        return PixelBuffer::adopt(data, count, std::make_shared<SharedMemory>(std::move(*memory)));
    });
    struct SourceEnd {
        ~SourceEnd() { set_pixel_source(nullptr); }  // also when the memory runs out
    } source_end;
    Image image;
    if (Status decoded = decode_image(file.bytes(), size, image); !decoded.ok()) return decoded;
    file = PictureFile{};

    const std::size_t bytes = image.pixels.size() * sizeof(std::uint32_t);
    if (image.pixels.data() != shared_pixels) {
        if (bytes > static_cast<std::uint64_t>(*capacity))
            return {"the picture's " + std::to_string(bytes) +
                    " bytes of pixels do not fit in the " + std::to_string(*capacity) +
                    " bytes given"};
        Status status;
        std::optional<SharedMemory> memory = SharedMemory::open(*pixels, bytes, status);
        if (!memory) return status;
        std::memcpy(memory->data(), image.pixels.data(), bytes);
    }
    result = {{"width", image.width}, {"height", image.height}};
    return {};
}

// A rectangle of the request: [x, y, width, height] within the bounds of an X screen.
std::optional<Rect> rect_of(const json& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    std::int64_t numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number_integer()) return std::nullopt;
        numbers[i] = value[i].get<std::int64_t>();
    }
    constexpr std::int64_t reach = 32767;
    if (numbers[0] < -reach || numbers[0] > reach || numbers[1] < -reach || numbers[1] > reach ||
        numbers[2] < 1 || numbers[2] > reach || numbers[3] < 1 || numbers[3] > reach)
        return std::nullopt;
    return Rect{static_cast<int>(numbers[0]), static_cast<int>(numbers[1]),
                static_cast<int>(numbers[2]), static_cast<int>(numbers[3])};
}

// A piece of a compose request: the part of a monitor to paint, and where its rows go in the
// shared memory, one after another, part.width pixels each.
struct ComposePiece {
    Rect monitor;
    Rect part;
    std::uint64_t offset = 0;
};

std::optional<std::vector<ComposePiece>> pieces_of(const json& request) {
    auto pieces = request.find("pieces");
    if (pieces == request.end() || !pieces->is_array() || pieces->empty() ||
        pieces->size() > max_compose_pieces)
        return std::nullopt;
    std::vector<ComposePiece> out;
    for (const json& piece : *pieces) {
        if (!piece.is_object()) return std::nullopt;
        auto monitor = piece.find("monitor");
        auto part = piece.find("part");
        auto offset = piece.find("offset");
        if (monitor == piece.end() || part == piece.end() || offset == piece.end() ||
            !offset->is_number_unsigned())
            return std::nullopt;
        std::optional<Rect> monitor_rect = rect_of(*monitor);
        std::optional<Rect> part_rect = rect_of(*part);
        // A part lies within its monitor.
        if (!monitor_rect || !part_rect || part_rect->x < monitor_rect->x ||
            part_rect->y < monitor_rect->y ||
            part_rect->x + part_rect->width > monitor_rect->x + monitor_rect->width ||
            part_rect->y + part_rect->height > monitor_rect->y + monitor_rect->height)
            return std::nullopt;
        out.push_back({*monitor_rect, *part_rect, offset->get<std::uint64_t>()});
    }
    return out;
}

// Writes `height` rows of `width` pixels, `stride` pixels apart from `first`, one after another
// into `fd` at `offset`. Written through the descriptor, the shared memory is never mapped here:
// a mapping would take its pages one by one.
Status write_rows(int fd, const std::uint32_t* first, std::size_t stride, int width, int height,
                  std::uint64_t offset) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    std::vector<iovec> rows;
    for (int done = 0; done < height;) {
        const int batch = std::min(height - done, IOV_MAX);
        rows.clear();
        for (int r = 0; r < batch; ++r)
            rows.push_back({const_cast<std::uint32_t*>(first + (done + r) * stride), row_bytes});
        iovec* at = rows.data();
        int left = batch;
        std::uint64_t position = offset + static_cast<std::uint64_t>(done) * row_bytes;
        while (left > 0) {
            ssize_t written = ::pwritev(fd, at, left, static_cast<off_t>(position));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return {"cannot hand the pixels over: " + errno_text()};
            position += static_cast<std::uint64_t>(written);
            // Past what went, in case not all of it did.
            auto rest = static_cast<std::size_t>(written);
            while (left > 0 && rest >= at->iov_len) {
                rest -= at->iov_len;
                ++at;
                --left;
            }
            if (left > 0) {
                at->iov_base = static_cast<char*>(at->iov_base) + rest;
                at->iov_len -= rest;
            }
        }
        done += batch;
    }
    return {};
}

Status run_compose(const json& request, const WorkerArguments& arguments, json& result) {
    std::optional<int> fd = handle_of(request, "file");
    std::optional<int> canvas_fd = handle_of(request, "canvas");
    std::optional<std::vector<ComposePiece>> pieces = pieces_of(request);
    if (!fd || !canvas_fd || !pieces) return {"the compose request is incomplete"};
    struct stat canvas_info {};
    if (::fstat(*canvas_fd, &canvas_info) != 0) return {"cannot use the canvas: " + errno_text()};
    std::uint64_t largest_piece = 0;
    for (const ComposePiece& piece : *pieces) {
        const std::uint64_t bytes = std::uint64_t(piece.part.width) * piece.part.height * 4;
        if (piece.offset > static_cast<std::uint64_t>(canvas_info.st_size) ||
            bytes > static_cast<std::uint64_t>(canvas_info.st_size) - piece.offset)
            return {"the compose request places a piece outside the canvas"};
        largest_piece = std::max(largest_piece, bytes);
    }

    PictureFile file;
    if (Status read = read_picture_file(*fd, max_picture_file_size, file); !read.ok()) return read;
    if (!fits_in_memory(file, arguments, largest_piece)) return {needs_more_text(arguments)};
    std::vector<Rect> monitors;
    for (const ComposePiece& piece : *pieces) monitors.push_back(piece.monitor);
    const Size wanted = largest_size(monitors);
    Image picture;
    if (Status decoded = decode_image(file.bytes(), wanted, picture); !decoded.ok()) return decoded;
    file = PictureFile{};
    reduce_to_cover(picture, wanted);

    for (const ComposePiece& piece : *pieces) {
        const Rect& part = piece.part;
        const Rect& monitor = piece.monitor;
        Status written;
        if (std::optional<Offset> centre = unscaled_offset(picture, monitor)) {
            // The picture's centre at 1:1: its own rows, as they are.
            const std::uint32_t* first =
                picture.row(centre->y + part.y - monitor.y) + centre->x + (part.x - monitor.x);
            written = write_rows(*canvas_fd, first, static_cast<std::size_t>(picture.width),
                                 part.width, part.height, piece.offset);
        } else {
            Image painted;
            painted.allocate(part.width, part.height);
            paint_fill(picture, painted,
                       {monitor.x - part.x, monitor.y - part.y, monitor.width, monitor.height});
            written =
                write_rows(*canvas_fd, painted.pixels.data(), static_cast<std::size_t>(part.width),
                           part.width, part.height, piece.offset);
        }
        if (!written.ok()) return written;
    }
    result = {{"width", picture.width}, {"height", picture.height}};
    return {};
}

const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpeg:
            return "jpeg";
        case ImageFormat::png:
            return "png";
        case ImageFormat::webp:
            return "webp";
        case ImageFormat::gif:
            return "gif";
        case ImageFormat::bmp:
            return "bmp";
        case ImageFormat::unknown:
            break;
    }
    return "unknown";
}

Status run_check(const json& request, const WorkerArguments& arguments, json& result) {
    std::optional<int> file_fd = handle_of(request, "file");
    std::optional<int> upright = handle_of(request, "upright");
    if (!file_fd || !upright) return {"the check request is incomplete"};
    PictureFile file;
    if (Status read = read_picture_file(*file_fd, max_picture_file_size, file); !read.ok())
        return read;
    if (!fits_in_memory(file, arguments)) return {needs_more_text(arguments)};
    const ImageFormat format = sniff_image_format(file.bytes());
    const bool turned = picture_orientation(file.bytes()) != Orientation::upright;
    Image image;
    // A wanted size this large keeps the decoder from scaling the picture down.
    if (Status decoded = decode_image(file.bytes(), {max_image_side, max_image_side}, image);
        !decoded.ok())
        return decoded;
    file = PictureFile{};
    if (turned) {
        std::string jpeg;
        if (Status encoded = encode_jpeg(image, upright_jpeg_quality, jpeg); !encoded.ok())
            return {"cannot turn the picture upright: " + encoded.error};
        if (Status written = write_all(*upright, jpeg); !written.ok()) return written;
    }
    result = {{"format", format_name(format)},
              {"width", image.width},
              {"height", image.height},
              {"turned", turned}};
    return {};
}

Status run_encode_jpeg(const json& request, json& result) {
    std::optional<int> pixels = handle_of(request, "pixels");
    std::optional<int> output = handle_of(request, "output");
    std::optional<std::int64_t> width = number_of(request, "width", 1, jpeg_max_side);
    std::optional<std::int64_t> height = number_of(request, "height", 1, jpeg_max_side);
    std::optional<std::int64_t> quality = number_of(request, "quality", 1, 100);
    if (!pixels || !output || !width || !height || !quality)
        return {"the JPEG request is incomplete"};
    if (*width * *height > max_image_pixels)
        return {"the picture to encode is too large (" + std::to_string(*width) + "x" +
                std::to_string(*height) + ")"};
    const auto count = static_cast<std::size_t>(*width * *height);
    Status status;
    std::optional<SharedMemory> memory =
        SharedMemory::open(*pixels, count * sizeof(std::uint32_t), status);
    if (!memory) return status;
    Image image;
    image.allocate(static_cast<int>(*width), static_cast<int>(*height));
    std::memcpy(image.pixels.data(), memory->data(), count * sizeof(std::uint32_t));
    memory.reset();
    std::string jpeg;
    if (Status encoded = encode_jpeg(image, static_cast<int>(*quality), jpeg); !encoded.ok())
        return encoded;
    image = Image{};
    if (Status written = write_all(*output, jpeg); !written.ok()) return written;
    result = {{"bytes", jpeg.size()}};
    return {};
}

// A file descriptor as a stream: read_picture_size skips segments by seeking, so a large
// embedded thumbnail costs one seek, not a read.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}

private:
    int_type underflow() override {
        ssize_t got;
        while ((got = ::read(fd_, buffer_, sizeof buffer_)) < 0 && errno == EINTR) {
        }
        if (got <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode) override {
        if (direction == std::ios_base::cur) offset -= egptr() - gptr();
        off_t at = ::lseek(fd_, offset,
                           direction == std::ios_base::beg   ? SEEK_SET
                           : direction == std::ios_base::cur ? SEEK_CUR
                                                             : SEEK_END);
        setg(buffer_, buffer_, buffer_);
        return at < 0 ? pos_type(off_type(-1)) : pos_type(at);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }

    int fd_;
    char buffer_[16384];
};

Status run_sizes(const json& request, json& result) {
    auto files = request.find("files");
    if (files == request.end() || !files->is_array() || files->size() > max_sizes_per_run)
        return {"the sizes request is incomplete"};
    json sizes = json::array();
    for (const json& file : *files) {
        if (!file.is_number_integer() || file.get<std::int64_t>() < 3 ||
            file.get<std::int64_t>() > max_decode_handle)
            return {"the sizes request is incomplete"};
        DescriptorBuffer buffer(static_cast<int>(file.get<std::int64_t>()));
        std::istream stream(&buffer);
        std::optional<PictureSize> size = read_picture_size(stream);
        sizes.push_back(size ? json::array({size->width, size->height}) : json(nullptr));
    }
    result = {{"sizes", std::move(sizes)}};
    return {};
}

constexpr std::size_t thumbnail_slot_bytes =
    std::size_t{thumbnail_side} * thumbnail_side * sizeof(std::uint32_t);

std::optional<std::string> text_of(const json& item, const char* key) {
    auto found = item.find(key);
    if (found == item.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string_view> png_text(const std::vector<PngText>& texts,
                                         std::string_view keyword) {
    for (const auto& [key, text] : texts)
        if (key == keyword) return text;
    return std::nullopt;
}

// Puts `image` (at most thumbnail_side a side) into its place of the shared memory.
json hand_over(const Image& image, std::uint8_t* slot) {
    std::memcpy(slot, image.pixels.data(), image.pixels.size() * sizeof(std::uint32_t));
    return {{"width", image.width}, {"height", image.height}};
}

// A kept thumbnail: whatever is wrong with it (cut short, not a PNG file, another picture's or
// an older one's) makes it stale, for the program to make anew.
json use_kept_thumbnail(int fd, const std::string& uri, std::int64_t mtime, std::uint8_t* slot) {
    auto stale = [] { return json{{"stale", true}}; };
    PictureFile file;
    if (!read_picture_file(fd, max_thumbnail_file_bytes, file).ok()) return stale();
    std::optional<std::vector<PngText>> texts = read_png_texts(file.bytes());
    if (!texts || png_text(*texts, "Thumb::URI") != uri ||
        png_text(*texts, "Thumb::MTime") != std::to_string(mtime))
        return stale();
    Image image;
    if (!decode_image(file.bytes(), {thumbnail_side, thumbnail_side}, image).ok()) return stale();
    return hand_over(shrink_to_fit(std::move(image), {thumbnail_side, thumbnail_side}), slot);
}

json make_thumbnail(const json& item, int fd, const std::string& uri, std::int64_t mtime,
                    const WorkerArguments& arguments, std::uint8_t* slot) {
    PictureFile file;
    if (Status read = read_picture_file(fd, max_picture_file_size, file); !read.ok())
        return {{"error", read.error}};
    if (!fits_in_memory(file, arguments)) return {{"error", needs_more_text(arguments)}};
    Image image;
    if (Status decoded = decode_image(file.bytes(), {thumbnail_side, thumbnail_side}, image);
        !decoded.ok())
        return {{"error", decoded.error}};
    file = PictureFile{};
    image = shrink_to_fit(std::move(image), {thumbnail_side, thumbnail_side});
    json answer = hand_over(image, slot);
    std::optional<int> output = handle_of(item, "output");
    if (!output) return answer;
    std::vector<PngText> texts{{"Thumb::URI", uri}, {"Thumb::MTime", std::to_string(mtime)}};
    if (std::optional<std::int64_t> size = number_of(item, "size", 0, INT64_MAX))
        texts.emplace_back("Thumb::Size", std::to_string(*size));
    texts.emplace_back("Software", thumbnail_software);
    std::string png;
    if (Status encoded = encode_png_with_text(image, texts, png); !encoded.ok())
        return {{"error", encoded.error}};
    if (!write_all(*output, png).ok())
        return {{"error", "cannot write the thumbnail file: " + errno_text()}};
    answer["bytes"] = png.size();
    return answer;
}

Status run_thumbnails(const json& request, const WorkerArguments& arguments, json& result) {
    auto items = request.find("items");
    std::optional<int> pixels = handle_of(request, "pixels");
    if (items == request.end() || !items->is_array() || items->empty() ||
        items->size() > max_kept_thumbnails_per_run || !pixels)
        return {"the thumbnails request is incomplete"};
    Status status;
    std::optional<SharedMemory> memory =
        SharedMemory::open(*pixels, items->size() * thumbnail_slot_bytes, status);
    if (!memory) return status;
    json answers = json::array();
    for (std::size_t i = 0; i < items->size(); ++i) {
        const json& item = (*items)[i];
        std::optional<std::string> uri = item.is_object() ? text_of(item, "uri") : std::nullopt;
        std::optional<std::int64_t> mtime =
            item.is_object() ? number_of(item, "mtime", INT64_MIN, INT64_MAX) : std::nullopt;
        std::optional<int> cached = uri ? handle_of(item, "cached") : std::nullopt;
        std::optional<int> picture = uri ? handle_of(item, "picture") : std::nullopt;
        if (!uri || !mtime || cached.has_value() == picture.has_value())
            return {"the thumbnails request is incomplete"};
        std::uint8_t* slot = memory->data() + i * thumbnail_slot_bytes;
        const std::int64_t stamp = mtime.value_or(0);
        try {
            answers.push_back(
                cached ? use_kept_thumbnail(*cached, *uri, stamp, slot)
                       : make_thumbnail(item, picture.value_or(-1), *uri, stamp, arguments, slot));
        } catch (const std::bad_alloc&) {
            // One picture too large for the memory cap costs only its own thumbnail.
            answers.push_back(cached ? json{{"stale", true}}
                                     : json{{"error", needs_more_text(arguments)}});
        }
    }
    result = {{"thumbnails", std::move(answers)}};
    return {};
}

Status run_task(const json& request, const WorkerArguments& arguments, json& result) {
    auto task = request.find("task");
    if (task == request.end() || !task->is_string()) return {"the request names no task"};
    const std::string& name = task->get_ref<const std::string&>();
    if (name == "decode") return run_decode(request, arguments, result);
    if (name == "compose") return run_compose(request, arguments, result);
    if (name == "check") return run_check(request, arguments, result);
    if (name == "encode_jpeg") return run_encode_jpeg(request, result);
    if (name == "sizes") return run_sizes(request, result);
    if (name == "thumbnails") return run_thumbnails(request, arguments, result);
    return {"unknown task \"" + name + "\""};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::optional<WorkerStart> start = start_worker(argc, argv, WorkerProfile::decode);
        if (!start) return 1;
        json result;
        Status status;
        try {
            status = run_task(start->request, start->arguments, result);
        } catch (const std::bad_alloc&) {
            status = {needs_more_text(start->arguments)};
        }
        if (!status.ok()) {
            fail(status.error);
            return 1;
        }
        answer(result);
        return 0;
    } catch (...) {
        // Nothing can be said any more (the answer itself failed): the program sees no answer.
        return 1;
    }
}
