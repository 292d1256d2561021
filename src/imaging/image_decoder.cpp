/*
 * Loads a picture file whole, recognises its format from the leading bytes, runs the matching
 * decoder and turns the result upright. decode_image_file chains these steps for a path, while
 * decode_image serves bytes already in memory. The orientation is read before decoding, because it
 * affects the size asked of the decoder, and applied afterwards. Inner steps report only what went
 * wrong; decode_image_file puts the path in front.
 */
#include "imaging/image_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "imaging/exif_orientation.h"
#include "imaging/image_formats.h"
#include "imaging/image_orientation.h"
#include "imaging/pixel_buffer.h"
#include "platform/posix/file_descriptor.h"

namespace {

Status read_whole_file(const std::string& path, PictureFile& contents) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {std::string("cannot open it: ") + std::strerror(errno)};
    return read_picture_file(file.get(), max_picture_file_size, contents);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view prefix) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

Status read_picture_file(int fd, std::int64_t max_bytes, PictureFile& contents) {
    // Emptied first, and size is set only after the read loop, so a failure never leaves bytes
    // from an earlier file visible.
    contents = PictureFile{};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {std::string("cannot open it: ") + std::strerror(errno)};
    // Only a regular file has an st_size that says how much there is to read.
    if (!S_ISREG(info.st_mode)) return {"it is not a regular file"};
    if (info.st_size == 0) return {"the file is empty"};
    if (info.st_size > max_bytes) return {"the file is too large"};
    auto size = static_cast<std::size_t>(info.st_size);
    // Rounded up to whole words: a 10-byte file takes 3 words, and size keeps the 2 spare bytes
    // out of bytes().
    contents.storage = PixelBuffer((size + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    auto* bytes = reinterpret_cast<std::uint8_t*>(contents.storage.data());
    std::size_t done = 0;
    while (done < size) {
        // read() may return less than asked, so the loop goes on from done. Bytes appended since
        // fstat() are not read, as the buffer has no room for them.
        ssize_t count = ::read(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return {std::string("cannot read it: ") + std::strerror(errno)};
        if (count == 0) break;  // shrank while we read: decode what is there, as it is now
        done += static_cast<std::size_t>(count);
    }
    contents.size = done;
    // Reached when the file was cut to nothing after fstat(), or when fd already stood at its end.
    if (done == 0) return {"the file is empty"};
    return {};
}

ImageFormat sniff_image_format(std::span<const std::uint8_t> head) {
    if (starts_with(head, 0, "\xff\xd8\xff")) return ImageFormat::jpeg;
    if (starts_with(head, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
    // RIFF is a container that other formats such as WAV use too, so the type at byte 8 has to
    // match as well.
    if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP")) return ImageFormat::webp;
    if (starts_with(head, 0, "GIF87a") || starts_with(head, 0, "GIF89a")) return ImageFormat::gif;
    if (starts_with(head, 0, "BM")) return ImageFormat::bmp;
    return ImageFormat::unknown;
}

namespace {

Status decode_by_format(std::span<const std::uint8_t> file, Size wanted, Image& out) {
    switch (sniff_image_format(file)) {
        case ImageFormat::jpeg:
            return decode_jpeg(file, wanted, out);
        case ImageFormat::png:
            return decode_png(file, out);
        case ImageFormat::webp:
            return decode_webp(file, out);
        case ImageFormat::gif:
            return decode_gif(file, out);
        case ImageFormat::bmp:
            return decode_bmp(file, out);
        case ImageFormat::unknown:
            break;
    }
    return {"unsupported image format (not a JPEG, PNG, WebP, GIF or BMP file)"};
}

}  // namespace

Status decode_image(std::span<const std::uint8_t> file, Size wanted, Image& out) {
    out = Image{};
    // Phones store a portrait photo on its side and say so in its EXIF data; the picture is
    // turned upright here, so `wanted` is matched by the stored picture turned back.
    Orientation orientation = picture_orientation(file);
    // For a 1920x1080 monitor and a photo stored 4000x3000 on its side, the stored picture must
    // cover 1080x1920. Without the swap, halving to 2000x1500 would look large enough, yet be only
    // 1500 wide once turned.
    if (swaps_sides(orientation)) std::swap(wanted.width, wanted.height);
    Status status = decode_by_format(file, wanted, out);
    if (!status.ok()) {
        out = Image{};
        return status;
    }
    turn_upright(out, orientation);
    return status;
}

Status decode_image_file(const std::string& path, Size wanted, Image& out) {
    out = Image{};
    PictureFile contents;
    Status status = read_whole_file(path, contents);
    // bytes() is a view into contents, which therefore has to live until the decode is done.
    if (status.ok()) status = decode_image(contents.bytes(), wanted, out);
    if (!status.ok()) return {"cannot use the image " + path + ": " + status.error};
    return {};
}

Orientation read_picture_orientation(const std::string& path) {
    PictureFile contents;
    // A file that cannot be read counts as upright, so callers get no error from here.
    if (!read_whole_file(path, contents).ok()) return Orientation::upright;
    return picture_orientation(contents.bytes());
}
