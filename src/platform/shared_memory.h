#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/status.h"
#include "platform/worker_process.h"

// Memory that a worker writes and the program reads: a sealed memfd on Linux (it can neither
// shrink nor grow, so a worker cannot pull pages from under the reader), a pagefile-backed
// section on Windows. Mapped read-write on both sides.
class SharedMemory {
public:
    // `bytes` of zeroes; nullopt and `status` when the system refuses.
    static std::optional<SharedMemory> create(std::size_t bytes, Status& status);
    // The worker's side: maps `bytes` of a handle it was given (checked against the object's
    // own size on Linux).
    static std::optional<SharedMemory> open(OsHandle handle, std::size_t bytes, Status& status);

    SharedMemory(SharedMemory&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)),
          data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    SharedMemory& operator=(SharedMemory&& other) noexcept {
        if (this != &other) {
            release();
            std::swap(handle_, other.handle_);
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
        }
        return *this;
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { release(); }

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The handle to give a worker (WorkerTask::handles).
    OsHandle handle() const { return handle_; }

private:
    SharedMemory(OsHandle handle, std::uint8_t* data, std::size_t size)
        : handle_(handle), data_(data), size_(size) {}
    // Unmaps and closes, each system its own way; leaves it empty.
    void release();

    OsHandle handle_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
