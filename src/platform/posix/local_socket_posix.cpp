#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/local_socket.h"

namespace {

// Milliseconds left until `deadline` for poll(), 0 once it has passed.
int milliseconds_until(LocalDeadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

// Waits for `events` on `fd` until the deadline: true when they came (or the socket ended).
bool wait_for(int fd, short events, LocalDeadline deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool socket_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

struct LocalConnection::Impl {
    int fd = -1;
    std::atomic<bool> interrupted{false};
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

LocalConnection::LocalConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalConnection::~LocalConnection() = default;

LocalConnection::Read LocalConnection::read_line(std::string& line, std::size_t limit,
                                                 LocalDeadline deadline) {
    line.clear();
    char buffer[512];
    for (;;) {
        if (impl_->interrupted) return Read::closed;
        // Never past the limit: what follows a line's end is left unread.
        const std::size_t room = std::min(sizeof(buffer), limit - line.size());
        const ssize_t got = ::recv(impl_->fd, buffer, room, MSG_PEEK);
        if (got > 0) {
            const auto* newline =
                static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(got)));
            const std::size_t take = newline ? static_cast<std::size_t>(newline - buffer) + 1
                                             : static_cast<std::size_t>(got);
            // Consumed as far as the line goes (MSG_PEEK left it in place).
            if (::recv(impl_->fd, buffer, take, 0) != static_cast<ssize_t>(take))
                return Read::failed;
            line.append(buffer, take);
            if (newline) {
                line.pop_back();
                return Read::line;
            }
            if (line.size() >= limit) return Read::too_long;
            continue;
        }
        if (got == 0) return Read::closed;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return Read::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::failed;
        if (!wait_for(impl_->fd, POLLIN, deadline)) {
            if (impl_->interrupted) return Read::closed;
            return std::chrono::steady_clock::now() >= deadline ? Read::timed_out : Read::failed;
        }
    }
}

bool LocalConnection::write_all(std::string_view bytes, LocalDeadline deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (impl_->interrupted) return false;
        const ssize_t sent =
            ::send(impl_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(impl_->fd, POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

void LocalConnection::interrupt() {
    impl_->interrupted = true;
    // Wakes a poll() on the socket in another thread; the descriptor stays open until the end.
    ::shutdown(impl_->fd, SHUT_RDWR);
}

struct LocalServer::Impl {
    int fd = -1;
    // stop() writes to wake[1]; accept() waits on wake[0] beside the socket.
    int wake[2] = {-1, -1};
    std::string path;
    // The socket file this server made, so that it removes its own and never a successor's.
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<bool> stopped{false};

    ~Impl() {
        if (fd >= 0) ::close(fd);
        for (int end : wake)
            if (end >= 0) ::close(end);
        struct stat status {};
        if (!path.empty() && ::lstat(path.c_str(), &status) == 0 && status.st_dev == device &&
            status.st_ino == inode)
            ::unlink(path.c_str());
    }
};

LocalServer::LocalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalServer::~LocalServer() = default;

std::unique_ptr<LocalConnection> LocalServer::accept() {
    for (;;) {
        if (impl_->stopped) return nullptr;
        pollfd entries[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (impl_->stopped) return nullptr;
        if (!(entries[0].revents & POLLIN)) continue;
        const int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The peer went before it was taken, or descriptors ran short for a moment.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ||
                errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return nullptr;
        }
        auto connection = std::make_unique<LocalConnection::Impl>();
        connection->fd = fd;
        return std::make_unique<LocalConnection>(std::move(connection));
    }
}

void LocalServer::stop() {
    if (impl_->stopped.exchange(true)) return;
    const char byte = 0;
    // The pipe is empty and so never full: one byte always fits.
    [[maybe_unused]] const ssize_t written = ::write(impl_->wake[1], &byte, 1);
}

std::unique_ptr<LocalServer> listen_local(const std::string& name, std::string& error) {
    sockaddr_un address{};
    // Made beside the final name, made the user's alone, and renamed over it only once it
    // listens: a stale socket file is replaced in one step, and no moment sees the socket open
    // to others.
    const std::string fresh = name + "." + std::to_string(::getpid());
    sockaddr_un fresh_address{};
    if (!socket_address(name, address) || !socket_address(fresh, fresh_address)) {
        error = "The path is too long for a socket";
        return nullptr;
    }
    auto server = std::make_unique<LocalServer::Impl>();
    // Something listens there already: it stays, and this server is refused.
    {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool answered =
            probe >= 0 &&
            (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
             errno == EAGAIN || errno == EINPROGRESS);
        if (probe >= 0) ::close(probe);
        if (answered) {
            error = std::strerror(EADDRINUSE);
            return nullptr;
        }
    }
    server->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server->fd < 0 || ::pipe2(server->wake, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    ::unlink(fresh.c_str());
    if (::bind(server->fd, reinterpret_cast<const sockaddr*>(&fresh_address),
               sizeof(fresh_address)) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const bool ready = ::chmod(fresh.c_str(), S_IRUSR | S_IWUSR) == 0 &&
                       ::listen(server->fd, SOMAXCONN) == 0 &&
                       ::rename(fresh.c_str(), name.c_str()) == 0;
    if (!ready) {
        error = std::strerror(errno);
        ::unlink(fresh.c_str());
        return nullptr;
    }
    struct stat status {};
    if (::lstat(name.c_str(), &status) == 0) {
        server->device = status.st_dev;
        server->inode = status.st_ino;
    }
    server->path = name;
    return std::make_unique<LocalServer>(std::move(server));
}

LocalConnect connect_local(const std::string& name, LocalDeadline deadline,
                           std::unique_ptr<LocalConnection>& connection) {
    connection.reset();
    sockaddr_un address{};
    if (!socket_address(name, address)) return LocalConnect::failed;
    auto impl = std::make_unique<LocalConnection::Impl>();
    impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl->fd < 0) return LocalConnect::failed;
    int result;
    do {
        result = ::connect(impl->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // A socket file that nobody listens on, or none yet; a full backlog (EAGAIN) is a
        // server too busy for now.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN)
            return LocalConnect::not_listening;
        if (errno != EINPROGRESS) return LocalConnect::failed;
        if (!wait_for(impl->fd, POLLOUT, deadline)) return LocalConnect::not_listening;
        int problem = 0;
        socklen_t size = sizeof(problem);
        if (::getsockopt(impl->fd, SOL_SOCKET, SO_ERROR, &problem, &size) != 0 || problem != 0)
            return problem == ECONNREFUSED ? LocalConnect::not_listening : LocalConnect::failed;
    }
    connection = std::make_unique<LocalConnection>(std::move(impl));
    return LocalConnect::connected;
}
