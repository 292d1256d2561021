#include "platform/os_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/errno_text.h"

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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        status = {describe_errno("cannot create", path)};
        return std::nullopt;
    }
    return OwnedHandle(fd);
}
