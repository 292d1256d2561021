#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Copies of the latest downloaded pictures in a folder of their own beside the working file, so
// that going back needs no download. Each copy is named for its address (a hash of it: the
// folder needs no index). Keeping a new copy removes the least recently shown ones past the
// bounds; the folder is the user's alone and a name planted there is not followed.
//
// Used by one change cycle at a time; its bounds are set before the engine is shared between
// threads.
class KeptDownloads {
public:
    struct Limits {
        std::size_t max_files = 10;
        std::uintmax_t max_bytes = std::uintmax_t{200} * 1024 * 1024;
    };

    explicit KeptDownloads(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const { return dir_; }
    const Limits& limits() const { return limits_; }
    void set_limits(const Limits& limits) { limits_ = limits; }

    // Copies the kept copy of `address` to `target`; false when there is none or it could not
    // be copied.
    bool copy_to(const std::string& address, const std::string& target) const;
    // Keeps a copy of `file` as the picture at `address`, shown now. A failure is said on the
    // console and changes nothing else.
    void keep(const std::string& address, const std::string& file);
    // Where the kept copy of `address` is, when there is one; needs no lock (the name follows
    // from the address alone).
    std::string path_for(const std::string& address) const;

private:
    std::string dir_;
    Limits limits_;
};
