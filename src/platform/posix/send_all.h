#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <string>

// Sends all of `bytes` on the stream socket `fd`, going on after interruptions and short sends;
// false when the peer has gone or the socket fails. A peer that has gone raises no SIGPIPE.
inline bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}
