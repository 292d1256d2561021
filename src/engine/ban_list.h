#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/status.h"

// The pictures the user never wants to see again ("Never Show Again"): their addresses, exactly
// as the history keeps them (a web address, or a local picture's path), in a file of their own
// beside the settings file, one address a line, UTF-8.
//
// An address is an opaque string: it is compared byte for byte, never normalised, so that a
// list written by someone else can never ban a file other than the one it names.
//
// The file is read as untrusted text: a line that is not valid UTF-8, holds a control character
// or is longer than `max_address_bytes` is skipped with a console line, and so is every line past
// `max_addresses`; a file larger than `max_file_bytes` is not read at all, and is moved aside as
// "<file>.bad" before the next write rather than overwritten. Writes replace the file atomically.
//
// Thread-safe: the list is guarded by a mutex of its own, the file's writes by another, so that
// a slow disk holds up no reader of the list.
class BanList {
public:
    static constexpr std::size_t max_address_bytes = 4096;
    static constexpr std::size_t max_addresses = 10'000;
    static constexpr std::uintmax_t max_file_bytes = std::uintmax_t{4} * 1024 * 1024;

    explicit BanList(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Reads the file, replacing the list; a missing file is an empty list. Says on the console
    // what it skipped.
    void load();

    bool contains(const std::string& address) const;
    // Adds (or removes) `address` and writes the file; an address already (or not) there
    // changes nothing and writes nothing. A failed write is returned; the list keeps the change
    // for this run. An address that cannot be a line of the file (empty, too long, a control
    // character, invalid UTF-8) is refused.
    Status add(const std::string& address);
    Status remove(const std::string& address);

    // The addresses, in the order they were banned.
    std::vector<std::string> addresses() const;
    // Those of `candidates` that are not banned, in their order.
    std::vector<std::string> without_banned(const std::vector<std::string>& candidates) const;

    // Whether `address` may be a line of the file; empty when it may, else why not.
    static std::string line_problem(const std::string& address);

private:
    // Writes the list as it was when `generation` was taken, unless a later one is written.
    Status write(const std::string& text, std::uint64_t generation);
    // The file's text for the list; the caller holds `mutex_`.
    std::string text_locked() const;

    std::string path_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::string> order_;
    std::unordered_set<std::string> banned_;
    std::uint64_t generation_ = 0;
    bool keep_unreadable_file_ = false;

    // Serialises the writes of the file.
    std::mutex write_mutex_;
    // Guarded by write_mutex_.
    std::uint64_t generation_written_ = 0;
};
