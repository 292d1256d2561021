// zorv-wallpaper-layer: shows the wallpaper in a Wayland session whose compositor offers the
// layer shell, one background surface per output, for as long as the compositor runs. The
// program (see layer_client.h) starts it and tells it over a socket which pictures to show;
// it answers once they are on screen. One runs per user and compositor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/wayland/layer_request.h"
#include "platform/linux/wayland/layer_surfaces.h"
#include "platform/posix/file_descriptor.h"

namespace {

constexpr std::size_t largest_request = 1 << 20;

std::string errno_text() {
    return std::strerror(errno);
}

// Tells the program that started us how the start went, once; -1 when nobody asked.
class ReadyReport {
public:
    explicit ReadyReport(int fd) : fd_(fd) {}
    ~ReadyReport() { send("error: zorv-wallpaper-layer stopped before it was ready"); }
    void send(const std::string& line) {
        if (fd_ < 0) return;
        std::string text = line + "\n";
        [[maybe_unused]] ssize_t written = ::write(fd_, text.data(), text.size());
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The most pictures one request may pass: one per output.
constexpr std::size_t max_passed_pictures = 64;

// Maps the pixels of `assignment` that the program passed as `fd`: a sealed memfd (it cannot
// shrink under our mapping) holding at least the picture's words.
std::string map_picture(int fd, const LayerAssignment& assignment, LayerPicture& picture) {
    const std::size_t bytes = static_cast<std::size_t>(assignment.width) *
                              static_cast<std::size_t>(assignment.height) * 4;
    struct stat info {};
    int seals = ::fcntl(fd, F_GET_SEALS);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || seals < 0 ||
        !(seals & F_SEAL_SHRINK) || static_cast<std::uint64_t>(info.st_size) < bytes)
        return "the pixels of " + assignment.path + " did not come as sealed shared memory of " +
               std::to_string(bytes) + " bytes";
    void* data = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return "cannot map the pixels of " + assignment.path + ": " + errno_text();
    picture.mapping =
        std::shared_ptr<void>(data, [bytes](void* mapped) { ::munmap(mapped, bytes); });
    picture.pixels = static_cast<std::uint32_t*>(data);
    picture.width = assignment.width;
    picture.height = assignment.height;
    return {};
}

// Reads one request from a client of ours, answers it and closes the connection; false when
// the request was to end.
bool serve(int listener, LayerWallpaper& wallpaper) {
    FileDescriptor client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) return true;
    // The socket's folder and mode keep others out already; this is the second lock.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid())
        return true;
    timeval timeout{5, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    std::string bytes;
    std::vector<LayerAssignment> assignments;
    std::deque<FileDescriptor> passed;  // FileDescriptor does not move
    RequestParse parse = RequestParse::incomplete;
    while (parse == RequestParse::incomplete && bytes.size() <= largest_request) {
        char buffer[4096];
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * max_passed_pictures)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(client.get(), &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                passed.emplace_back(fd);
            }
        }
        if (got <= 0 || (message.msg_flags & MSG_CTRUNC)) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
        parse = decode_show_request(bytes, assignments);
    }
    if (is_quit_request(bytes)) {
        // Answered once the surfaces are gone, so that what the desktop shows is not hidden.
        wallpaper.clear();
        std::string answer = encode_answer("");
        [[maybe_unused]] ssize_t sent =
            ::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        return false;
    }
    std::string error;
    if (parse != RequestParse::complete) {
        error = "the request was not understood";
    } else {
        std::vector<LayerPicture> pictures;
        if (passed.size() != assignments.size())
            error = "the request came with " + std::to_string(passed.size()) + " pictures for " +
                    std::to_string(assignments.size()) + " outputs";
        for (std::size_t i = 0; error.empty() && i < assignments.size(); ++i) {
            LayerPicture picture;
            error = map_picture(passed[i].get(), assignments[i], picture);
            pictures.push_back(std::move(picture));
        }
        passed.clear();
        if (error.empty())
            error = wallpaper.show(std::move(assignments), std::move(pictures)).error;
    }
    std::string answer = encode_answer(error);
    [[maybe_unused]] ssize_t sent =
        ::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    return true;
}

int listen_at(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        error = "the socket path is too long: " + path;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "cannot create a socket: " + errno_text();
        return -1;
    }
    // We hold the lock: whatever is at the path was left by a resident that is gone.
    ::unlink(path.c_str());
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        error = "cannot listen at " + path + ": " + errno_text();
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    int ready_fd = -1;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--ready-fd=")) ready_fd = std::atoi(argv[i] + 11);
    }
    ReadyReport report(ready_fd);
    ::signal(SIGPIPE, SIG_IGN);

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        report.send("error: XDG_RUNTIME_DIR is not set");
        return 1;
    }
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::string socket_path =
        resident_socket_path(runtime, display && display[0] ? display : "wayland-0");
    // One resident per compositor: the lock is held for as long as this one runs.
    FileDescriptor lock(
        ::open((socket_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        report.send("error: cannot open " + socket_path + ".lock: " + errno_text());
        return 1;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        report.send("running");
        return 0;
    }

    LayerWallpaper wallpaper;
    if (Status connected = wallpaper.connect(); !connected.ok()) {
        report.send("error: " + connected.error);
        return 1;
    }
    std::string error;
    FileDescriptor listener(listen_at(socket_path, error));
    if (listener.get() < 0) {
        report.send("error: " + error);
        return 1;
    }
    report.send("ready");

    for (;;) {
        if (!wallpaper.follow_outputs() || !wallpaper.prepare_read()) break;
        pollfd fds[2] = {{wallpaper.fd(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        int polled = ::poll(fds, 2, -1);
        if (polled < 0 && errno != EINTR) {
            wallpaper.read_and_dispatch(false);
            break;
        }
        bool readable = polled > 0 && (fds[0].revents & POLLIN);
        if (!wallpaper.read_and_dispatch(readable)) break;
        // Without POLLIN, a hang-up is the compositor's end.
        if (polled > 0 && !readable && (fds[0].revents & (POLLHUP | POLLERR))) break;
        if (polled > 0 && (fds[1].revents & POLLIN) && !serve(listener.get(), wallpaper)) break;
    }
    // The compositor is gone, and the wallpaper with it; or the desktop shows it now.
    ::unlink(socket_path.c_str());
    return 0;
}
