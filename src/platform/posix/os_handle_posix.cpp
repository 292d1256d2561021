/*
 * Opens files as owned descriptors meant for a worker process, and reads, writes and measures
 * files through plain handles. The open calls return nullopt and fill `status` on failure, while
 * write_all returns its Status, empty on success. Files are opened close-on-exec, so a child gets
 * one only through a deliberate duplicate.
 */
#include "platform/os_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/errno_text.h"

// Setting -1 makes a second reset do nothing, so a number that has since been reused is not
// closed.
void OwnedHandle::reset() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::optional<OwnedHandle> open_file_for_worker(const std::string& path, Status& status) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        status = {describe_errno("cannot open", path)};
        return std::nullopt;
    }
    return OwnedHandle(fd);
}

std::optional<OwnedHandle> create_file_for_worker(const std::string& path, Status& status) {
    // An existing file loses its content right here and keeps its mode; 0600 applies only to a new
    // one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        status = {describe_errno("cannot create", path)};
        return std::nullopt;
    }
    return OwnedHandle(fd);
}

OsHandle worker_handle(std::int64_t name) {
    return static_cast<OsHandle>(name);
}

std::optional<std::string> read_all(OsHandle handle, std::size_t max_bytes, Status& status) {
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(static_cast<int>(handle), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            status = {std::string("cannot read the file: ") + std::strerror(errno)};
            return std::nullopt;
        }
        if (got == 0) return bytes;
        // Checked before appending, so `bytes` stays within the limit. With a limit of 100000,
        // reads of 65536 and 34464 pass, and one byte more is refused.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
            status = {"the file is larger than " + std::to_string(max_bytes) + " bytes"};
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

Status write_all(OsHandle handle, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A result of 0 ends the loop too, which would otherwise go round without progress.
        if (written <= 0)
            return {std::string("cannot write the download: ") + std::strerror(errno)};
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::optional<std::uint64_t> handle_size(OsHandle handle) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}
