/*
 * Hands picture files to the zorv-decode worker as open handles and uses its JSON answer only
 * after testing it. The public calls open their files, name the handles in a request, go through
 * run_decode, then check the returned fields for type and range. Where the worker writes a
 * picture, it writes to a temporary file, which is moved over the final path once its size and the
 * reported byte count agree. Calls share nothing here but the counter behind the temporary names.
 */
#include "platform/windows/desktop/picture_worker_windows.h"

#include "platform/windows/scoped_handle.h"
// After windows.h.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/os_handle.h"
#include "platform/picture_worker.h"
#include "platform/windows/windows_text.h"
#include "platform/worker_process.h"

namespace {

// Runs zorv-decode with `request` and `handles`; its result, or what went wrong, for a text
// about `what`.
Status run_decode(nlohmann::json request, const std::vector<OsHandle>& handles,
                  const std::string& what, nlohmann::json& result) {
    WorkerTask task;
    task.program = find_worker_program("zorv-decode");
    task.profile = WorkerProfile::decode;
    task.request = request.dump();
    // These are bare handle values: the callers' OwnedHandle objects keep ownership and must stay
    // alive until run_worker returns.
    task.handles = handles;
    // A default stop_token never signals, so the caller is blocked until the worker has ended one
    // way or another.
    WorkerOutcome outcome = run_worker(task, std::stop_token(), console_line);
    switch (outcome.end) {
        case WorkerOutcome::End::answered:
            // The one case that fills `result`; after the others it is still the null value the
            // caller declared.
            result = std::move(outcome.result);
            return {};
        case WorkerOutcome::End::failed:
            return {"cannot use " + what + ": " + outcome.error};
        case WorkerOutcome::End::out_of_time:
            return {"the decoder ran past its deadline on " + what + " (" + outcome.error + ")"};
        case WorkerOutcome::End::not_started:
            return {"cannot start the decoder for " + what + ": " + outcome.error};
        default:
            return {"the decoder crashed on " + what + " (" + outcome.error + ")"};
    }
}

// Accepts a whole number from `low` to `high`, both included. An answer that is no JSON object
// finds no key and so gives nullopt as well. An unsigned value above the signed 64-bit range turns
// negative in the conversion and is refused, as the callers pass no negative `low`.
std::optional<std::int64_t> integer_in(const nlohmann::json& result, const char* key,
                                       std::int64_t low, std::int64_t high) {
    auto found = result.find(key);
    if (found == result.end() || !found->is_number_integer()) return std::nullopt;
    std::int64_t value = found->get<std::int64_t>();
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The -1 of a failure equals no byte count that passed integer_in, so an unreadable size ends as a
// wrong answer.
std::int64_t file_size(const OwnedHandle& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file.get()), &size)) return -1;
    return size.QuadPart;
}

Status wrong_answer(const std::string& what, const std::string& why) {
    return {"the decoder gave a wrong answer for " + what + " (" + why + ")"};
}

// The process id keeps two running programs apart, the counter two calls within one. In process
// 812 the third name for "x.jpg" is "x.jpg.812-2.tmp". Staying in the same folder keeps the later
// move on one volume.
std::string temp_beside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + "." + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Removes a temporary file when the call ends, moved into place or not (then nothing is there).
struct TempFileEnd {
    std::wstring path;
    ~TempFileEnd() { DeleteFileW(path.c_str()); }
};

}  // namespace

Status check_picture_for_desktop(const std::string& image_path, const std::string& upright_path,
                                 DesktopPicture& out) {
    const std::string what = "the picture " + image_path;
    Status status;
    std::optional<OwnedHandle> file = open_file_for_worker(image_path, status);
    if (!file) return {"cannot use " + what + ": " + status.error};
    // Written only when the picture turns: a temporary file, moved into place once checked.
    // Removed after the handle is closed, which is destroyed first.
    const std::string temp = temp_beside(upright_path);
    TempFileEnd temp_end{to_wide(temp)};
    // Created before it is known whether the picture turns, because the worker needs the handle
    // from the start.
    std::optional<OwnedHandle> upright = create_file_for_worker(temp, status);
    if (!upright) return {"cannot use " + what + ": " + status.error};

    nlohmann::json result;
    // The number in each handle name is that handle's place in the list passed after the request:
    // 0 the picture, 1 the output.
    Status ran = run_decode({{"task", "check"},
                             {"file", worker_handle_name(0, file->get())},
                             {"upright", worker_handle_name(1, upright->get())}},
                            {file->get(), upright->get()}, what, result);
    if (!ran.ok()) return ran;
    auto format = result.find("format");
    auto turned = result.find("turned");
    std::optional<std::int64_t> width = integer_in(result, "width", 1, INT_MAX);
    std::optional<std::int64_t> height = integer_in(result, "height", 1, INT_MAX);
    std::optional<std::int64_t> bytes = integer_in(result, "bytes", 0, max_worker_jpeg_bytes);
    if (format == result.end() || !format->is_string() || turned == result.end() ||
        !turned->is_boolean() || !width || !height || !bytes)
        return wrong_answer(what, "an answer without its format, size or byte count");
    // A picture that was not turned must have left the file empty, whatever `bytes` says; a turned
    // one must have written exactly `bytes`.
    if (file_size(*upright) != (turned->get<bool>() ? *bytes : 0))
        return wrong_answer(what, "the upright picture's size is not the one it said");
    // Zero bytes reported and zero written would pass the comparison above.
    if (turned->get<bool>() && *bytes == 0) return wrong_answer(what, "an empty upright picture");
    // Every check has passed by now, so a refused answer leaves `out` untouched. A failed move
    // below still returns with it filled.
    out.format = format->get<std::string>();
    out.width = static_cast<int>(*width);
    out.height = static_cast<int>(*height);
    out.turned = turned->get<bool>();
    if (!out.turned) return {};
    // Closed first, since an open handle can keep Windows from renaming the file.
    upright->reset();
    if (Status moved = move_file_replacing(temp, upright_path); !moved.ok()) return moved;
    return {};
}

Status compose_span_in_worker(std::span<const std::string> image_paths,
                              std::span<const DisplayMonitor> monitors,
                              const std::string& output_path) {
    if (image_paths.empty()) return {"no picture to lay out over the desktop"};
    const std::string what = "the whole-desktop picture " + output_path;
    // The box the monitors that show something cover: the size the answer must have.
    long long left = LLONG_MAX, top = LLONG_MAX, right = LLONG_MIN, bottom = LLONG_MIN;
    nlohmann::json areas = nlohmann::json::array();
    for (const DisplayMonitor& monitor : monitors) {
        // A monitor without area is sent too, so that monitor i keeps its place and its picture;
        // it only stays out of the box.
        areas.push_back({monitor.x, monitor.y, monitor.width, monitor.height});
        if (monitor.width <= 0 || monitor.height <= 0) continue;
        // Monitors of 1920x1080 at (0, 0) and 1280x1024 at (-1280, 0) give left -1280, right 1920,
        // top 0 and bottom 1080: a picture of 3200x1080.
        left = std::min<long long>(left, monitor.x);
        top = std::min<long long>(top, monitor.y);
        right = std::max<long long>(right, static_cast<long long>(monitor.x) + monitor.width);
        bottom = std::max<long long>(bottom, static_cast<long long>(monitor.y) + monitor.height);
    }
    // Still the starting value when no monitor has an area; going on would overflow in right -
    // left.
    if (right == LLONG_MIN) return {"no monitor to lay the pictures out on"};

    Status status;
    std::vector<OwnedHandle> files;
    std::vector<OsHandle> handles;
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& path : image_paths) {
        std::optional<OwnedHandle> file = open_file_for_worker(path, status);
        if (!file) return {"cannot use the picture " + path + ": " + status.error};
        // The name and bare value are taken before the handle moves into `files`, which keeps it
        // open for the worker's run.
        names.push_back(worker_handle_name(handles.size(), file->get()));
        handles.push_back(file->get());
        files.push_back(std::move(*file));
    }
    const std::string temp = temp_beside(output_path);
    TempFileEnd temp_end{to_wide(temp)};
    std::optional<OwnedHandle> output = create_file_for_worker(temp, status);
    if (!output) return {"cannot write " + what + ": " + status.error};
    // The output comes after the pictures: with three of them its number is 3. The name must be
    // made before the push_back, while the list's size is still that number.
    nlohmann::json output_name = worker_handle_name(handles.size(), output->get());
    handles.push_back(output->get());

    nlohmann::json result;
    Status ran = run_decode({{"task", "span"},
                             {"files", std::move(names)},
                             {"monitors", std::move(areas)},
                             {"output", std::move(output_name)}},
                            handles, what, result);
    if (!ran.ok()) return ran;
    // The upper bound makes the index fit `image_paths`. A number outside it counts as no failure
    // reported, and the checks below then decide.
    if (std::optional<std::int64_t> failed =
            integer_in(result, "failed_picture", 0, static_cast<std::int64_t>(files.size()) - 1)) {
        auto reason = result.find("reason");
        return {"cannot use the picture " + image_paths[static_cast<std::size_t>(*failed)] + ": " +
                (reason != result.end() && reason->is_string() ? reason->get<std::string>()
                                                               : std::string("no reason given"))};
    }
    std::optional<std::int64_t> bytes = integer_in(result, "bytes", 1, max_worker_jpeg_bytes);
    // With `low` and `high` equal, the range check becomes a test for that exact number.
    if (integer_in(result, "width", right - left, right - left) == std::nullopt ||
        integer_in(result, "height", bottom - top, bottom - top) == std::nullopt)
        return wrong_answer(what, "a picture of another size than the desktop's");
    if (!bytes || file_size(*output) != *bytes)
        return wrong_answer(what, "the picture's size is not the one it said");
    output->reset();
    return move_file_replacing(temp, output_path);
}

// On success the list has one entry per path, in the same order. No paths also give an empty list,
// without touching `status`, so emptiness alone does not mean failure.
std::vector<std::optional<PictureSize>> read_picture_sizes_in_worker(
    std::span<const std::string> paths, Status& status) {
    constexpr std::size_t per_run = max_sizes_per_run;
    std::vector<std::optional<PictureSize>> sizes;
    // With 32 files a run, 70 paths take batches of 32, 32 and 6.
    for (std::size_t first = 0; first < paths.size(); first += per_run) {
        const std::size_t count = std::min(per_run, paths.size() - first);
        // A file that cannot be opened has no size; the others go to the worker.
        std::vector<OwnedHandle> files;
        std::vector<OsHandle> handles;
        // Maps a place in the worker's answer back to its path, since files that did not open
        // leave gaps.
        std::vector<std::size_t> asked;
        nlohmann::json names = nlohmann::json::array();
        for (std::size_t index = first; index < first + count; ++index) {
            Status ignored;
            std::optional<OwnedHandle> file = open_file_for_worker(paths[index], ignored);
            if (!file) continue;
            names.push_back(worker_handle_name(handles.size(), file->get()));
            handles.push_back(file->get());
            files.push_back(std::move(*file));
            asked.push_back(index);
        }
        std::vector<std::optional<PictureSize>> batch(count);
        if (!handles.empty()) {
            const std::string what = "the pictures' sizes";
            nlohmann::json result;
            if (Status ran = run_decode({{"task", "sizes"}, {"files", std::move(names)}}, handles,
                                        what, result);
                !ran.ok()) {
                status = ran;
                // Sizes from earlier batches are dropped too: the caller gets all or none.
                return {};
            }
            auto answered = result.find("sizes");
            if (answered == result.end() || !answered->is_array() ||
                answered->size() != asked.size()) {
                status = wrong_answer(what, "not one size for each file");
                return {};
            }
            for (std::size_t i = 0; i < asked.size(); ++i) {
                const nlohmann::json& size = (*answered)[i];
                if (size.is_null()) continue;
                // The order matters: the array and its length are tested before its elements are
                // read, and their types before their values. The INT_MAX limit keeps the later
                // conversion to int exact.
                if (!size.is_array() || size.size() != 2 || !size[0].is_number_integer() ||
                    !size[1].is_number_integer() || size[0].get<std::int64_t>() <= 0 ||
                    size[1].get<std::int64_t>() <= 0 || size[0].get<std::int64_t>() > INT_MAX ||
                    size[1].get<std::int64_t>() > INT_MAX) {
                    status = wrong_answer(what, "a size that is no width and height");
                    return {};
                }
                // If the batch starts at 32 and file 33 did not open, `asked` is 32, 34 and so on:
                // answer 1 goes to batch[2], and batch[1] stays nullopt.
                batch[asked[i] - first] = PictureSize{size[0].get<int>(), size[1].get<int>()};
            }
        }
        // The whole batch is added, gaps included, which keeps `sizes` in step with `paths`.
        sizes.insert(sizes.end(), batch.begin(), batch.end());
    }
    return sizes;
}

// The engine's header sizes (platform/picture_worker.h) come from the same worker on Windows.
std::vector<std::optional<PictureSize>> read_picture_sizes(std::span<const std::string> paths,
                                                           Status& status) {
    return read_picture_sizes_in_worker(paths, status);
}
