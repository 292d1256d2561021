// The program's side of zorv-decode's "thumbnails" task (see src/workers/decode): the same on
// every system, through the portable handles, shared memory and worker runs.
#include "platform/thumbnail_worker.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/random.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/os_handle.h"
#include "platform/shared_memory.h"
#include "platform/worker_process.h"

namespace {

using nlohmann::json;
using End = WorkerOutcome::End;

// Checks cached thumbnails and makes missing ones by running zorv-decode on batches of files it
// has already opened. Each batch shares one block of memory in which item i owns the slot of 256 *
// 256 * 4 = 262144 bytes at i * slot_bytes, whatever the thumbnail's real size. Pixels come back
// through that block, while sizes, errors and stale marks come back as JSON. Kept thumbnails go
// first, because the stale ones join the list of pictures to decode. Results are stored by job
// index, so neither batching nor retries change the order the caller sees.
constexpr std::size_t slot_bytes =
    std::size_t{thumbnail_side} * thumbnail_side * sizeof(std::uint32_t);

// What the cache keys a thumbnail by besides the URI: the picture's modification time in whole
// seconds since 1970, and its size.
struct PictureStamp {
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
};

// Any failure to look, and anything but a regular file, gives nullopt, which run() reports as a
// picture that is gone.
std::optional<PictureStamp> stamp_of(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file = to_fs_path(path);
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    // file_clock's epoch is left to the library, so the time is converted to the system clock
    // before counting from 1970. floor rounds down on both sides of zero: 1.9 s gives 1 and -0.5 s
    // gives -1.
    const auto since_1970 = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    return PictureStamp{std::chrono::floor<std::chrono::seconds>(since_1970).count(), size};
}

std::string random_name() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    for (int i = 0; i < 16; ++i) name += digits[thread_random()() % 16];
    return name;
}

void remove_quietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(to_fs_path(path), ignored);
}

// One item of a run: a kept thumbnail to check, or a picture to make one of (written beside
// its place in the cache, renamed there once the answer checks out).
struct Item {
    // Index into the jobs and the results; it stays with the item when batches are split or the
    // item changes lists.
    std::size_t job;
    PictureStamp stamp;
    OwnedHandle input;
    // Decides what input is: the cached thumbnail when true, the picture itself when false.
    bool kept = false;
    std::string partial;  // the new file, for a made one whose cache folder could be had
    OwnedHandle output;
};

// Holds the state of one load_thumbnails call. run() may be called once, as it moves the results
// out.
class Loader {
public:
    Loader(std::span<const ThumbnailJob> jobs, std::string large_folder, bool can_keep,
           const std::stop_token& stop)
        : jobs_(jobs),
          large_folder_(std::move(large_folder)),
          can_keep_(can_keep),
          stop_(stop),
          thumbnails_(jobs.size()) {}

    std::vector<Thumbnail> run() {
        // Items own their open handles, so kept thumbnails stay open from this first pass until
        // their batch is done, while pictures are opened only batch by batch.
        std::vector<Item> kept, to_make;
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            std::optional<PictureStamp> stamp = stamp_of(jobs_[i].picture);
            if (!stamp) {
                thumbnails_[i].error = "the picture is gone";
                continue;
            }
            Status ignored;
            if (can_keep_) {
                // Opening doubles as the test for existence: when it fails for whatever reason,
                // the picture is queued for decoding and the status is dropped.
                if (auto file = open_file_for_worker(cache_path(i), ignored)) {
                    kept.push_back(Item{i, *stamp, std::move(*file), true, {}, {}});
                    continue;
                }
            }
            to_make.push_back(Item{i, *stamp, {}, false, {}, {}});
        }
        // Must finish before the loop below, since run_batch appends stale items to to_make. 100
        // kept thumbnails run as 48, 48 and 4.
        for (std::size_t start = 0; start < kept.size(); start += max_kept_thumbnails_per_run) {
            std::span<Item> batch(kept.data() + start,
                                  std::min(max_kept_thumbnails_per_run, kept.size() - start));
            run_batch(batch, to_make);
        }
        for (std::size_t start = 0; start < to_make.size(); start += max_thumbnails_per_run) {
            std::vector<Item> batch;
            for (std::size_t i = start;
                 i < std::min(to_make.size(), start + max_thumbnails_per_run); ++i) {
                // The reference stays valid because nothing is appended to to_make during this
                // loop: only kept items can be found stale, and these are not kept.
                Item& item = to_make[i];
                Status status;
                std::optional<OwnedHandle> picture =
                    open_file_for_worker(jobs_[item.job].picture, status);
                if (!picture) {
                    // Only this job fails; the batch runs with one item fewer.
                    thumbnails_[item.job].error = status.error;
                    continue;
                }
                item.input = std::move(*picture);
                if (can_keep_) {
                    // The random part keeps two writers of the same thumbnail from sharing an
                    // unfinished file, and staying in the cache folder lets the finished one be
                    // put in place by a rename.
                    item.partial = cache_path(item.job) + "." + random_name() + ".part";
                    // Without an output file the item still runs: the caller gets its pixels, but
                    // nothing is kept.
                    if (auto output = create_file_for_worker(item.partial, status))
                        item.output = std::move(*output);
                    else
                        item.partial.clear();
                }
                batch.push_back(std::move(item));
            }
            if (!batch.empty()) run_batch(batch, to_make);
        }
        return std::move(thumbnails_);
    }

private:
    std::string cache_path(std::size_t job) const {
        return join_path(large_folder_, jobs_[job].cache_name);
    }

    // Runs `batch` in one worker; kept thumbnails found stale join `to_make`. A run that
    // crashes or runs out of time is tried again an item at a time, so that one picture that
    // does that costs only its own thumbnail; a refusal of the whole request (a worker that
    // knows no such task) is not.
    void run_batch(std::span<Item> batch, std::vector<Item>& to_make) {
        // After a stop request each remaining batch ends here, its jobs left with source none and
        // an empty error.
        if (stop_.stop_requested()) return discard(batch);
        Status status;
        std::optional<SharedMemory> memory =
            SharedMemory::create(batch.size() * slot_bytes, status);
        if (!memory) {
            for (Item& item : batch) thumbnails_[item.job].error = status.error;
            return discard(batch);
        }
        // These are borrowed handles: memory and the items own them and must outlive run_worker.
        // The shared memory is always entry 0, so with two pictures that both have outputs, the
        // inputs are 1 and 3 and the outputs 2 and 4.
        std::vector<OsHandle> handles{memory->handle()};
        json items = json::array();
        for (Item& item : batch) {
            const ThumbnailJob& job = jobs_[item.job];
            json entry = {{"uri", job.uri}, {"mtime", item.stamp.mtime}};
            handles.push_back(item.input.get());
            // The name is built from the handle's position in the list, so the push has to come
            // first.
            const std::int64_t input = worker_handle_name(handles.size() - 1, handles.back());
            if (item.kept) {
                entry["cached"] = input;
            } else {
                entry["picture"] = input;
                entry["size"] = item.stamp.size;
                if (item.output.valid()) {
                    handles.push_back(item.output.get());
                    entry["output"] = worker_handle_name(handles.size() - 1, handles.back());
                }
            }
            items.push_back(std::move(entry));
        }
        WorkerTask task;
        task.program = find_worker_program("zorv-decode");
        task.profile = WorkerProfile::decode;
        task.request = json{{"task", "thumbnails"},
                            {"pixels", worker_handle_name(0, handles[0])},
                            {"items", std::move(items)}}
                           .dump();
        task.handles = std::move(handles);
        WorkerOutcome outcome;
        if (task.program.empty())
            outcome.error = "zorv-decode is not installed beside this program";
        else
            outcome = run_worker(task, stop_, [](std::string_view line) { console_line(line); });

        // find also gives end() when the result is not a JSON object, so an empty or odd result
        // falls into the failure branch.
        auto answers = outcome.result.find("thumbnails");
        if (outcome.end != End::answered || answers == outcome.result.end() ||
            !answers->is_array() || answers->size() != batch.size()) {
            // The size check ends the recursion: a batch of one that fails again gets an error
            // instead of another run. An answer with the wrong number of entries is not retried
            // either.
            if (batch.size() > 1 &&
                (outcome.end == End::crashed || outcome.end == End::out_of_time ||
                 outcome.end == End::nonsense)) {
                for (Item& item : batch) {
                    // Each item is reopened just before its own run, and results already stored
                    // for earlier items are unaffected.
                    rewind(item);
                    if (item.input.valid()) {
                        run_batch(std::span<Item>(&item, 1), to_make);
                    } else {
                        thumbnails_[item.job].error = "the picture cannot be opened";
                        discard(std::span<Item>(&item, 1));
                    }
                }
                return;
            }
            const std::string reason =
                outcome.end == End::answered
                    ? "the decoder gave a wrong answer"
                    : "the decoder gave no thumbnail (" + outcome.error + ")";
            // One reason serves the whole batch, as no answer can be matched to a single item.
            for (Item& item : batch) thumbnails_[item.job].error = reason;
            return discard(batch);
        }
        // Answers are matched by position alone: the third answer belongs to the third item and to
        // the pixels at byte 524288. The size check above makes the indexing valid.
        for (std::size_t i = 0; i < batch.size(); ++i)
            take_answer(batch[i], (*answers)[i], memory->data() + i * slot_bytes, to_make);
    }

    // The worker read and wrote through the same open files as this side: a run of an item's
    // own starts from new ones.
    void rewind(Item& item) {
        Status ignored;
        std::optional<OwnedHandle> input = open_file_for_worker(
            item.kept ? cache_path(item.job) : jobs_[item.job].picture, ignored);
        item.input = input ? std::move(*input) : OwnedHandle();
        if (item.output.valid()) {
            // Reuses the partial name, so there is still one file to rename or remove. If it
            // cannot be opened again, the item goes on without an output.
            std::optional<OwnedHandle> output = create_file_for_worker(item.partial, ignored);
            item.output = output ? std::move(*output) : OwnedHandle();
            if (!item.output.valid()) {
                remove_quietly(item.partial);
                item.partial.clear();
            }
        }
    }

    void take_answer(Item& item, const json& answer, const std::uint8_t* slot,
                     std::vector<Item>& to_make) {
        Thumbnail& thumbnail = thumbnails_[item.job];
        if (item.kept && answer.is_object() && answer.value("stale", false)) {
            // Closes the cached file; the second loop of run() opens the picture in its place and
            // gives the item an output.
            item.input.reset();
            item.kept = false;
            to_make.push_back(std::move(item));
            return;
        }
        // Accepts only JSON integers: a missing key, 12.5 or "12" all give nullopt.
        auto number = [&](const char* key) -> std::optional<std::int64_t> {
            auto found = answer.find(key);
            if (found == answer.end() || !found->is_number_integer()) return std::nullopt;
            return found->get<std::int64_t>();
        };
        std::optional<std::int64_t> width = answer.is_object() ? number("width") : std::nullopt;
        std::optional<std::int64_t> height = answer.is_object() ? number("height") : std::nullopt;
        // These bounds also protect the copy below: with both sides from 1 to 256, the pixels
        // cannot exceed one slot.
        if (!width || !height || *width < 1 || *height < 1 || *width > thumbnail_side ||
            *height > thumbnail_side) {
            auto error = answer.is_object() ? answer.find("error") : answer.end();
            thumbnail.error = answer.is_object() && error != answer.end() && error->is_string()
                                  ? error->get<std::string>()
                                  : "the decoder gave a wrong answer";
            return discard(std::span<Item>(&item, 1));
        }
        thumbnail.width = static_cast<int>(*width);
        thumbnail.height = static_cast<int>(*height);
        thumbnail.pixels.resize(static_cast<std::size_t>(*width * *height));
        // Rows are packed by the real width, so 256 x 144 copies 147456 bytes from the start of
        // the slot and leaves the rest unread.
        std::memcpy(thumbnail.pixels.data(), slot, thumbnail.pixels.size() * sizeof(std::uint32_t));
        thumbnail.source = item.kept ? Thumbnail::Source::cache : Thumbnail::Source::made;
        // The thumbnail is complete by now; whatever happens to the cache file below does not
        // change what the caller gets.
        if (item.kept || !item.output.valid()) return;
        // The new file is kept only when it is what the worker said it wrote and starts as a
        // PNG file does; the worker's PNG is never read here.
        std::optional<std::int64_t> bytes = number("bytes");
        // The size has to be read while the handle is open, and the handle closed before the file
        // is renamed or removed.
        std::optional<std::uint64_t> size = handle_size(item.output.get());
        item.output.reset();
        // The order matters: the sign is checked before the cast to unsigned, and the rename comes
        // last, so it is tried only after every check has passed. Any failure, the rename's
        // included, removes the partial file.
        if (!bytes || !size || *bytes <= 0 || static_cast<std::uint64_t>(*bytes) != *size ||
            *bytes > max_thumbnail_file_bytes ||
            !move_file_replacing(item.partial, cache_path(item.job)).ok())
            remove_quietly(item.partial);
    }

    // Drops only the files. Callers set the error themselves, before or after, and items without a
    // partial file pass through untouched.
    static void discard(std::span<Item> batch) {
        for (Item& item : batch) {
            item.output.reset();
            if (!item.partial.empty()) remove_quietly(item.partial);
        }
    }

    // A view of the caller's jobs, which must outlive the loader.
    std::span<const ThumbnailJob> jobs_;
    std::string large_folder_;
    bool can_keep_;
    std::stop_token stop_;
    // Sized to the jobs at construction, so a job that is never reached still has an empty entry.
    std::vector<Thumbnail> thumbnails_;
};

}  // namespace

std::vector<Thumbnail> load_thumbnails(std::span<const ThumbnailJob> jobs,
                                       const std::string& cache_root, const std::stop_token& stop) {
    // Thumbnails are made also where the cache cannot be had; they are then not kept.
    const std::string large = join_path(cache_root, "large");
    std::error_code ignored;
    // Only the parents of the cache root are made here, with ordinary permissions; the root and
    // then its "large" folder go through make_private_folder, the outer one first.
    std::filesystem::create_directories(to_fs_path(cache_root).parent_path(), ignored);
    const bool can_keep = make_private_folder(cache_root).ok() && make_private_folder(large).ok();
    return Loader(jobs, large, can_keep, stop).run();
}
