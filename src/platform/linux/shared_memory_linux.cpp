/*
 * Pixel memory that processes share through a file descriptor: `create` makes and maps a new block
 * of fixed size, while `open` maps a block whose handle it is given. Either way the finished
 * object owns a descriptor and a mapping of its own, and `release` gives both back.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string errno_words(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<SharedMemory> SharedMemory::create(std::size_t bytes, Status& status) {
    int fd = ::memfd_create("zorv-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        status = {errno_words("cannot make shared memory")};
        return std::nullopt;
    }
    // The pages come when they are first written: a size for the largest answer costs nothing.
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        // errno is put into words before `close`, which may overwrite it.
        status = {errno_words("cannot size shared memory")};
        ::close(fd);
        return std::nullopt;
    }
    // mmap refuses a length of 0, so an empty block keeps a null pointer and is no failure.
    void* data =
        bytes == 0 ? nullptr : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        status = {errno_words("cannot map shared memory")};
        ::close(fd);
        return std::nullopt;
    }
    return SharedMemory(fd, static_cast<std::uint8_t*>(data), bytes);
}

std::optional<SharedMemory> SharedMemory::open(OsHandle handle, std::size_t bytes, Status& status) {
    int fd = static_cast<int>(handle);
    struct stat info {};
    // Touching mapped pages beyond the file's end raises SIGBUS, so a file shorter than `bytes` is
    // turned down before mapping.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) < bytes) {
        status = {"the shared memory given is not there or smaller than " + std::to_string(bytes) +
                  " bytes"};
        return std::nullopt;
    }
    void* data =
        bytes == 0 ? nullptr : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        status = {errno_words("cannot map shared memory")};
        return std::nullopt;
    }
    // The object holds a duplicate, so `handle` itself stays open and remains the caller's to
    // close.
    return SharedMemory(::fcntl(fd, F_DUPFD_CLOEXEC, 0), static_cast<std::uint8_t*>(data), bytes);
}

// The fields are reset so that a second call finds nothing to unmap or close.
void SharedMemory::release() {
    if (data_) ::munmap(data_, size_);
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    data_ = nullptr;
    size_ = 0;
    handle_ = -1;
}
