/*
 * Keeps copies of shown pictures on disk, so that one can be shown again without a download. The
 * address alone, hashed into a file name, leads to the copy both when storing and when fetching.
 * Storing also stamps the copy with the present time, then lists the folder anew and trims it by
 * those stamps, so nothing is remembered between calls but the folder and the bounds.
 */
#include "engine/kept_downloads.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_steps.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace {

// A file name for an address (64-bit FNV-1a): the cache needs no index of its own.
std::string cache_name(std::string_view address) {
    std::uint64_t hash = 14695981039346656037ull;
    // The bytes are taken unsigned: where char is signed, a negative one would spread its sign
    // over the upper bits and give another name.
    for (unsigned char c : address) hash = (hash ^ c) * 1099511628211ull;
    std::ostringstream name;
    name << std::hex << std::setw(16) << std::setfill('0') << hash << ".img";
    return name.str();
}

}  // namespace

std::string KeptDownloads::path_for(const std::string& address) const {
    return join_path(dir_, cache_name(address));
}

bool KeptDownloads::copy_to(const std::string& address, const std::string& target) const {
    const std::string kept = path_for(address);
    return file_exists(kept) && copy_file_atomically(kept, target, Durability::unflushed).ok();
}

void KeptDownloads::keep(const std::string& address, const std::string& file) {
    if (limits_.max_files == 0) return;
    if (Status made = make_private_folder(dir_); !made.ok()) {
        console_line("Cannot keep a copy of the wallpaper: " + made.error);
        return;
    }
    const std::string kept = path_for(address);
    if (Status copied = copy_file_atomically(file, kept, Durability::unflushed); !copied.ok()) {
        console_line("Cannot keep a copy of the wallpaper: " + copied.error);
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // Its age is when it was last shown: the least recently shown copies go first.
    fs::last_write_time(to_fs_path(kept), fs::file_time_type::clock::now(), error);

    struct Copy {
        fs::path path;
        fs::file_time_type shown;
        std::uintmax_t bytes;
    };
    std::vector<Copy> copies;
    for (fs::directory_iterator it(to_fs_path(dir_), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error)) continue;
        Copy copy{it->path(), it->last_write_time(entry_error), it->file_size(entry_error)};
        // An entry whose size cannot be read, such as one deleted meanwhile, is left out.
        if (!entry_error) copies.push_back(std::move(copy));
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.shown > b.shown; });
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // Removed copies stay in the sum, so whatever is older than the first one past the byte
        // bound goes too. With a bound of 200 and sizes 150, 60 and 10, newest first, the sums
        // 150, 210 and 220 keep only the first.
        total += copies[i].bytes;
        // The newest copy stays even alone over the size bound: it is the one on screen.
        if (i > 0 && (i >= limits_.max_files || total > limits_.max_bytes))
            fs::remove(copies[i].path, error);
    }
}
