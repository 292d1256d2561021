// zorv-decode on Windows: the one program that reads picture files, with the Windows Imaging
// Component, in a job and an AppContainer of its own (see platform/worker_process.h). It reads
// the file handles the program passed and writes what it makes into the handles it passed. One
// task a run, named by the request's "task":
//
//   {"task": "check", "file": H, "upright": H}
//     -> {"format": "jpeg", "width": W, "height": H, "turned": BOOL, "bytes": N}: the picture
//        decoded whole and its size as shown; when its EXIF orientation turns it, the upright
//        picture as a JPEG file of N bytes was written into `upright` (`turned` true; N is 0
//        otherwise)
//   {"task": "span", "files": [H, ...], "monitors": [[X, Y, W, H], ...], "output": H}
//     -> {"width": W, "height": H, "bytes": N}: the whole-desktop picture (monitor i filled
//        with picture i % n) as a JPEG file of N bytes written into `output`
//     -> {"failed_picture": I, "reason": "..."}: picture I cannot be used
//   {"task": "sizes", "files": [H, ...]}
//     -> {"sizes": [[W, H] or null, ...]}: each file's size as its header states it (see
//        read_picture_size), in the order given
//   {"task": "thumbnails", "pixels": H, "items": [...]}
//     -> {"thumbnails": [...]}: as on Linux (see src/workers/decode/decode_main.cpp), kept
//        thumbnails checked by their text chunks, new ones made with the imaging component
#include "platform/windows/com_handles.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/picture_size.h"
#include "imaging/png_text.h"
#include "platform/shared_memory.h"
#include "platform/thumbnail_worker.h"
#include "workers/decode/windows/wic_pictures.h"
#include "workers/worker_io.h"

namespace {

// The largest picture file read whole, and the most of one read for its header.
constexpr std::size_t max_picture_bytes = std::size_t{512} << 20;
constexpr std::size_t max_header_bytes = std::size_t{4} << 20;
constexpr std::size_t max_files = 64;
// A monitor's coordinates, as Windows can have them.
constexpr long long max_coordinate = 1 << 20;

std::optional<std::intptr_t> handle_in(const nlohmann::json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer() || found->get<std::int64_t>() <= 0)
        return std::nullopt;
    return static_cast<std::intptr_t>(found->get<std::int64_t>());
}

std::optional<std::vector<std::intptr_t>> handles_in(const nlohmann::json& request,
                                                     const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_array() || found->empty() || found->size() > max_files)
        return std::nullopt;
    std::vector<std::intptr_t> handles;
    for (const nlohmann::json& item : *found) {
        if (!item.is_number_integer() || item.get<std::int64_t>() <= 0) return std::nullopt;
        handles.push_back(static_cast<std::intptr_t>(item.get<std::int64_t>()));
    }
    return handles;
}

Status run_check(const nlohmann::json& request, nlohmann::json& result) {
    std::optional<std::intptr_t> file = handle_in(request, "file");
    std::optional<std::intptr_t> upright = handle_in(request, "upright");
    if (!file || !upright) return {"the request names no file or no upright output"};
    std::vector<std::uint8_t> bytes;
    if (Status read = read_whole_file(*file, max_picture_bytes, bytes); !read.ok()) return read;
    PictureCheck picture;
    if (Status checked = check_picture_bytes(bytes, picture); !checked.ok()) return checked;
    if (picture.turned) {
        if (Status written = write_whole_file(*upright, picture.upright_jpeg); !written.ok())
            return written;
    }
    result = {{"format", picture.format},
              {"width", picture.width},
              {"height", picture.height},
              {"turned", picture.turned},
              {"bytes", picture.upright_jpeg.size()}};
    return {};
}

Status run_span(const nlohmann::json& request, nlohmann::json& result) {
    std::optional<std::vector<std::intptr_t>> handles = handles_in(request, "files");
    std::optional<std::intptr_t> output = handle_in(request, "output");
    auto listed = request.find("monitors");
    if (!handles || !output || listed == request.end() || !listed->is_array() || listed->empty() ||
        listed->size() > max_files)
        return {"the request names no pictures, monitors or output"};
    std::vector<MonitorArea> monitors;
    for (const nlohmann::json& item : *listed) {
        if (!item.is_array() || item.size() != 4) return {"a monitor is not [x, y, w, h]"};
        long long values[4];
        for (int i = 0; i < 4; ++i) {
            if (!item[i].is_number_integer()) return {"a monitor is not [x, y, w, h]"};
            values[i] = item[i].get<long long>();
            if (values[i] < -max_coordinate || values[i] > max_coordinate)
                return {"a monitor lies too far out"};
        }
        monitors.push_back({static_cast<int>(values[0]), static_cast<int>(values[1]),
                            static_cast<int>(values[2]), static_cast<int>(values[3])});
    }
    std::vector<std::vector<std::uint8_t>> files(handles->size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (Status read = read_whole_file((*handles)[index], max_picture_bytes, files[index]);
            !read.ok()) {
            result = {{"failed_picture", index}, {"reason", read.error}};
            return {};
        }
    }
    SpanPicture span;
    int failed_file = -1;
    Status composed = compose_span(files, monitors, span, failed_file);
    if (!composed.ok() && failed_file >= 0) {
        result = {{"failed_picture", failed_file}, {"reason", composed.error}};
        return {};
    }
    if (!composed.ok()) return composed;
    if (Status written = write_whole_file(*output, span.jpeg); !written.ok()) return written;
    result = {{"width", span.width}, {"height", span.height}, {"bytes", span.jpeg.size()}};
    return {};
}

Status run_sizes(const nlohmann::json& request, nlohmann::json& result) {
    std::optional<std::vector<std::intptr_t>> handles = handles_in(request, "files");
    if (!handles) return {"the request names no files"};
    nlohmann::json sizes = nlohmann::json::array();
    for (std::intptr_t handle : *handles) {
        std::vector<std::uint8_t> bytes;
        // The header is at the start; a file larger than this is read no further.
        std::optional<PictureSize> size;
        if (read_whole_file(handle, SIZE_MAX, bytes).ok()) {
            if (bytes.size() > max_header_bytes) bytes.resize(max_header_bytes);
            std::istringstream stream(std::string(bytes.begin(), bytes.end()));
            size = read_picture_size(stream);
        }
        sizes.push_back(size ? nlohmann::json::array({size->width, size->height})
                             : nlohmann::json(nullptr));
    }
    result = {{"sizes", std::move(sizes)}};
    return {};
}

constexpr std::size_t thumbnail_slot_bytes =
    std::size_t{thumbnail_side} * thumbnail_side * sizeof(std::uint32_t);

std::optional<std::string_view> png_text(const std::vector<PngText>& texts,
                                         std::string_view keyword) {
    for (const auto& [key, text] : texts)
        if (key == keyword) return text;
    return std::nullopt;
}

nlohmann::json hand_over(const ThumbnailPicture& picture, std::uint8_t* slot) {
    std::memcpy(slot, picture.pixels.data(), picture.pixels.size() * sizeof(std::uint32_t));
    return {{"width", picture.width}, {"height", picture.height}};
}

// A kept thumbnail: whatever is wrong with it makes it stale, for the program to make anew.
nlohmann::json use_kept_thumbnail(std::intptr_t handle, const std::string& uri, std::int64_t mtime,
                                  std::uint8_t* slot) {
    const nlohmann::json stale = {{"stale", true}};
    std::vector<std::uint8_t> bytes;
    if (!read_whole_file(handle, static_cast<std::size_t>(max_thumbnail_file_bytes), bytes).ok())
        return stale;
    std::optional<std::vector<PngText>> texts = read_png_texts(bytes);
    if (!texts || png_text(*texts, "Thumb::URI") != uri ||
        png_text(*texts, "Thumb::MTime") != std::to_string(mtime))
        return stale;
    ThumbnailPicture picture;
    if (!make_thumbnail_picture(bytes, thumbnail_side, false, picture).ok()) return stale;
    return hand_over(picture, slot);
}

nlohmann::json make_thumbnail(const nlohmann::json& item, std::intptr_t handle,
                              const std::string& uri, std::int64_t mtime, std::uint8_t* slot) {
    std::vector<std::uint8_t> bytes;
    if (Status read = read_whole_file(handle, max_picture_bytes, bytes); !read.ok())
        return {{"error", read.error}};
    std::optional<std::intptr_t> output = handle_in(item, "output");
    ThumbnailPicture picture;
    if (Status made = make_thumbnail_picture(bytes, thumbnail_side, output.has_value(), picture);
        !made.ok())
        return {{"error", made.error}};
    nlohmann::json answer = hand_over(picture, slot);
    if (!output) return answer;
    std::vector<PngText> texts{{"Thumb::URI", uri}, {"Thumb::MTime", std::to_string(mtime)}};
    auto size = item.find("size");
    if (size != item.end() && size->is_number_unsigned())
        texts.emplace_back("Thumb::Size", std::to_string(size->get<std::uint64_t>()));
    texts.emplace_back("Software", thumbnail_software);
    std::optional<std::string> png = add_png_texts(picture.png, texts);
    if (!png) return {{"error", "cannot label the thumbnail"}};
    if (Status written = write_whole_file(*output, *png); !written.ok())
        return {{"error", written.error}};
    answer["bytes"] = png->size();
    return answer;
}

Status run_thumbnails(const nlohmann::json& request, nlohmann::json& result) {
    auto items = request.find("items");
    std::optional<std::intptr_t> pixels = handle_in(request, "pixels");
    if (items == request.end() || !items->is_array() || items->empty() ||
        items->size() > max_kept_thumbnails_per_run || !pixels)
        return {"the thumbnails request is incomplete"};
    Status status;
    std::optional<SharedMemory> memory =
        SharedMemory::open(*pixels, items->size() * thumbnail_slot_bytes, status);
    if (!memory) return status;
    nlohmann::json answers = nlohmann::json::array();
    for (std::size_t i = 0; i < items->size(); ++i) {
        const nlohmann::json& item = (*items)[i];
        if (!item.is_object()) return {"the thumbnails request is incomplete"};
        auto uri = item.find("uri");
        auto mtime = item.find("mtime");
        std::optional<std::intptr_t> cached = handle_in(item, "cached");
        std::optional<std::intptr_t> picture = handle_in(item, "picture");
        if (uri == item.end() || !uri->is_string() || mtime == item.end() ||
            !mtime->is_number_integer() || cached.has_value() == picture.has_value())
            return {"the thumbnails request is incomplete"};
        const std::string address = uri->get<std::string>();
        const std::int64_t stamp = mtime->get<std::int64_t>();
        std::uint8_t* slot = memory->data() + i * thumbnail_slot_bytes;
        try {
            answers.push_back(
                cached ? use_kept_thumbnail(*cached, address, stamp, slot)
                       : make_thumbnail(item, picture.value_or(0), address, stamp, slot));
        } catch (const std::bad_alloc&) {
            answers.push_back(cached ? nlohmann::json{{"stale", true}}
                                     : nlohmann::json{{"error", "the picture is too large"}});
        }
    }
    result = {{"thumbnails", std::move(answers)}};
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<WorkerStart> start = start_worker(argc, argv, WorkerProfile::decode);
    if (!start) return 1;
    ComApartment apartment;
    if (!apartment.usable()) {
        fail("cannot initialise COM");
        return 1;
    }
    const nlohmann::json& request = start->request;
    auto task = request.find("task");
    const std::string name =
        task != request.end() && task->is_string() ? task->get<std::string>() : std::string();
    nlohmann::json result;
    Status done = name == "check"        ? run_check(request, result)
                  : name == "span"       ? run_span(request, result)
                  : name == "sizes"      ? run_sizes(request, result)
                  : name == "thumbnails" ? run_thumbnails(request, result)
                                         : Status{"unknown task \"" + name + "\""};
    if (!done.ok()) {
        fail(done.error);
        return 1;
    }
    answer(result);
    return 0;
}
