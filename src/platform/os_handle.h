#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/worker_process.h"

// Owns an OsHandle (a file, a memfd, a section) and closes it once.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(OsHandle handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    OsHandle get() const { return handle_; }
    bool valid() const { return handle_ != -1; }
    OsHandle release() {
        OsHandle handle = handle_;
        handle_ = -1;
        return handle;
    }
    void reset();

private:
    OsHandle handle_ = -1;
};

// An existing file opened for reading only, for a worker to read (WorkerTask::handles).
std::optional<OwnedHandle> open_file_for_worker(const std::string& path, Status& status);
// `path` created (or emptied) for writing only, for a worker to write into.
std::optional<OwnedHandle> create_file_for_worker(const std::string& path, Status& status);

// The worker's side: the handle the program gave it under `name` (see worker_handle_name).
OsHandle worker_handle(std::int64_t name);
// The size of the file that `handle` opens; nullopt when it cannot be read.
std::optional<std::uint64_t> handle_size(OsHandle handle);
// Reads `handle` to its end, at most `max_bytes`; nullopt, with `status` saying why, when it
// cannot be read or holds more.
std::optional<std::string> read_all(OsHandle handle, std::size_t max_bytes, Status& status);
// Writes all of `bytes` to `handle`, going on after short writes.
Status write_all(OsHandle handle, std::string_view bytes);
