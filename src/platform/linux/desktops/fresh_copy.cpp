#include "platform/linux/desktops/fresh_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/picture_worker.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view copy_prefix = "wallpaper-";

std::string errno_text() {
    return std::strerror(errno);
}

std::string cache_folder(std::string& error) {
    try {
        return working_folder();
    } catch (const std::exception& missing) {
        error = std::string(missing.what()) + ", so there is no cache folder";
        return {};
    }
}

// Exclusive use of the cache folder for one apply, across threads and processes: every apply
// opens the lock file itself, and flock() locks held through separate opens exclude each other.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        std::string path = folder + "/.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = "cannot open " + path + ": " + errno_text();
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = "cannot lock " + path + ": " + errno_text();
            return;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The number in "wallpaper-<N>.<ext>", or nothing for other names.
std::optional<std::uint64_t> copy_number(const std::string& name) {
    if (!name.starts_with(copy_prefix)) return std::nullopt;
    std::size_t start = copy_prefix.size(), end = name.find('.', start);
    if (end == std::string::npos || end == start || end - start > 18) return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = start; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return number;
}

// Desktops that look at the name before the content (file choosers, MIME guesses) should see
// what the file really holds; the working file's ".jpg" is often a PNG or a WebP.
std::string extension_for(const std::string& image_path, const CheckedPicture& checked) {
    if (checked.upright_jpeg || checked.format == "jpeg") return ".jpg";
    if (checked.format == "png" || checked.format == "webp" || checked.format == "gif" ||
        checked.format == "bmp")
        return "." + checked.format;
    std::string extension = fs::path(image_path).extension().string();
    return extension.empty() ? ".img" : extension;
}

// The folder of the copies, made when missing; empty (with `error` set) when there is none.
std::string ready_cache_folder(std::string& error) {
    std::string folder = cache_folder(error);
    if (!error.empty()) return {};
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create the cache folder " + folder + ": " + code.message();
        return {};
    }
    return folder;
}

// Makes a new copy for each of `suffixes` with `make` (which writes the file it is given whole or
// not at all), hands them all over, and clears away what is no longer shown.
Status hand_over_new_files(
    const std::vector<std::string>& suffixes,
    const std::function<Status(std::size_t index, const std::string& path)>& make,
    const std::function<Status(std::span<const std::string> copy_paths)>& hand_over) {
    std::string error;
    std::string folder = ready_cache_folder(error);
    if (!error.empty()) return {error};

    FolderLock lock(folder);
    if (!lock.error().empty()) return {lock.error()};

    // Under the lock no other apply is using the folder: every copy here is one the desktop was
    // given before, or what a killed apply left (also a half-written ".wallpaper-N.ext.XXXXXX"),
    // and all of them go once the new copies are shown. The new numbers are above all of them,
    // so the names are new even after a crash between handing copies over and removing the
    // older ones.
    std::error_code code;
    std::uint64_t newest = 0;
    std::vector<fs::path> old_files;
    for (fs::directory_iterator entry(folder, code), end; !code && entry != end;
         entry.increment(code)) {
        std::string name = entry->path().filename().string();
        if (auto number = copy_number(name)) {
            newest = std::max(newest, *number);
            old_files.push_back(entry->path());
        } else if (name.starts_with("." + std::string(copy_prefix))) {
            old_files.push_back(entry->path());
        }
    }
    if (code) return {"cannot list the cache folder " + folder + ": " + code.message()};

    std::vector<std::string> copies;
    auto remove_copies = [&] {
        for (const std::string& copy : copies) fs::remove(copy, code);
    };
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        std::string copy =
            folder + "/" + std::string(copy_prefix) + std::to_string(newest + 1 + i) + suffixes[i];
        if (Status made = make(i, copy); !made.ok()) {
            remove_copies();
            return made;
        }
        ::chmod(copy.c_str(), 0644);
        copies.push_back(std::move(copy));
    }

    Status status = hand_over(copies);
    if (status.ok()) {
        for (const fs::path& old : old_files) fs::remove(old, code);
    } else {
        remove_copies();
    }
    return status;
}

}  // namespace

Status with_fresh_copy(const std::string& image_path,
                       const std::function<Status(const std::string& copy_path)>& hand_over) {
    return with_fresh_copies(std::span(&image_path, 1), [&](std::span<const std::string> copies) {
        return hand_over(copies.front());
    });
}

Status with_fresh_copies(
    std::span<const std::string> image_paths,
    const std::function<Status(std::span<const std::string> copy_paths)>& hand_over) {
    // Every picture is first decoded whole by the worker: a file that does not decode is never
    // handed to a desktop. Many desktops ignore EXIF orientation, so a photo that needs turning
    // (rarely) is handed over as the worker turned it; every other picture is copied as it is.
    std::vector<CheckedPicture> checked;
    if (Status status = check_pictures(image_paths, checked); !status.ok()) return status;
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < image_paths.size(); ++i)
        extensions.push_back(extension_for(image_paths[i], checked[i]));
    return hand_over_new_files(
        extensions,
        [&](std::size_t i, const std::string& copy) {
            if (checked[i].upright_jpeg)
                return replace_file_atomically(copy, *checked[i].upright_jpeg,
                                               Durability::unflushed);
            return copy_file_atomically(image_paths[i], copy, Durability::unflushed);
        },
        hand_over);
}

Status with_fresh_file(std::string_view bytes, std::string_view suffix,
                       const std::function<Status(const std::string& copy_path)>& hand_over) {
    return hand_over_new_files(
        {std::string(suffix)},
        [&](std::size_t, const std::string& copy) {
            return replace_file_atomically(copy, bytes, Durability::unflushed);
        },
        [&](std::span<const std::string> copies) { return hand_over(copies.front()); });
}

bool is_fresh_copy(const std::string& path, std::string_view suffix) {
    std::string error;
    std::string folder = cache_folder(error);
    if (!error.empty()) return false;
    fs::path copy = fs::path(path).lexically_normal();
    std::string name = copy.filename().string();
    return copy.parent_path() == fs::path(folder).lexically_normal() &&
           copy_number(name).has_value() && name.ends_with(suffix);
}

std::vector<std::string> list_fresh_copies() {
    std::vector<std::string> copies;
    std::string error;
    std::string folder = cache_folder(error);
    if (!error.empty()) return copies;
    std::error_code code;
    for (fs::directory_iterator entry(folder, code), end; !code && entry != end;
         entry.increment(code))
        if (copy_number(entry->path().filename().string()))
            copies.push_back(entry->path().string());
    return copies;
}
