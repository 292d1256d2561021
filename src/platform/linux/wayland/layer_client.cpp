/*
 * Shows pictures on the Wayland background layer by handing them to a resident program that
 * outlives this process. Each distinct picture is decoded into shared memory first; then the
 * resident's Unix socket is tried, and the resident is started once if nobody listens there. One
 * request goes over with the memory's descriptors attached, and a one-line answer ends the
 * exchange. A single deadline, taken on entry, bounds the start, the connection attempts and the
 * wait for the answer. Retiring uses the same socket and exchange, but starts nothing.
 */
#include "platform/linux/wayland/layer_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/linux/wayland/layer_request.h"
#include "platform/picture_worker.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/send_all.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* program_name = "zorv-wallpaper-layer";

std::string errno_text() {
    return std::strerror(errno);
}

// Never below 0, because poll takes a negative timeout to mean no limit. Part milliseconds are cut
// off: 0.4 ms left gives 0.
int milliseconds_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Reads a line from `fd` until `deadline`; false when none came whole.
bool read_line(int fd, Clock::time_point deadline, std::string& line) {
    line.clear();
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Once the deadline has passed the timeout is 0, which still picks up bytes that are
        // already waiting.
        int polled = ::poll(&ready, 1, milliseconds_left(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char buffer[512];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // 0 means that the other end closed: a line without its newline counts as none.
        if (got <= 0) return false;
        line.append(buffer, static_cast<std::size_t>(got));
        if (std::size_t end = line.find('\n'); end != std::string::npos) {
            // Whatever followed the newline in the same read is dropped, so this suits a peer that
            // says one line and no more.
            line.resize(end);
            return true;
        }
        // Keeps a peer that never sends a newline from filling memory until the deadline.
        if (line.size() > 65536) return false;
    }
}

// `absent` means that starting the resident may help, `refused` that trying again would not;
// `status` is filled in for `refused` alone.
enum class Reach { connected, absent, refused };

// A connection to the resident's socket (`connection`, the caller's to close), once the file
// there is a socket of this user's.
Reach connect_to_resident(const std::string& path, int& connection, Status& status) {
    // lstat, not stat: a symbolic link at this path is judged as a link and refused, even if it
    // leads to a socket.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Reach::absent;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
        status = {path + " is not a socket of this user's; remove it to show the wallpaper"};
        return Reach::refused;
    }
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        status = {"cannot create a socket: " + errno_text()};
        return Reach::refused;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Relies on socket_of_resident having checked the length: the copy includes the terminating
    // zero and has no bound of its own here.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return Reach::absent;  // a socket left behind by a resident that is gone
    }
    connection = socket;
    return Reach::connected;
}

// Starts the resident in a session of its own (it outlives this process) and waits for it to
// say it listens: "ready", "running" (another one was starting at the same time) or
// "error: <what>".
Status start_resident(Clock::time_point deadline) {
    std::string program = find_layer_program();
    if (program.empty())
        return {std::string(program_name) +
                " is not installed beside this program (nor in its libexec folder)"};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {"cannot make a pipe: " + errno_text()};
    FileDescriptor ready_read(fds[0]), ready_write(fds[1]);
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::string ready_argument = "--ready-fd=3";
    char* argv[] = {program.data(), ready_argument.data(), nullptr};
    // Forked twice: the first child ends at once and is collected by the waitpid below, so the
    // resident is no child of this process and leaves it no zombie.
    pid_t child = ::fork();
    if (child < 0) return {"cannot start " + program + ": " + errno_text()};
    if (child == 0) {
        ::setsid();
        // A failed second fork (-1) ends here too; nobody then holds the pipe's writing end, and
        // the parent reports that the program did not start.
        if (::fork() != 0) ::_exit(0);
        // Out of the way first: without standard streams the pipe may be among fds 0 to 3.
        int ready = ::fcntl(ready_write.get(), F_DUPFD, 10);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(ready, 3);
        ::fcntl(3, F_SETFD, 0);
        ::close_range(4, ~0u, 0);
        // It must keep no folder of ours busy (a USB stick the program was started from).
        if (::chdir("/") != 0) ::_exit(127);
        // A signal mask survives exec, so signals blocked in the calling thread would stay blocked
        // in the resident.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::waitpid(child, nullptr, 0);
    // Our copy of the writing end must go before reading: with it open, a resident that died
    // silently would give no end of file, and the wait would last until the deadline.
    ready_write.close();
    std::string line;
    if (!read_line(ready_read.get(), deadline, line))
        return {program + " did not start (it ended, or said nothing in time)"};
    if (line == "ready" || line == "running") return {};
    // Any other line is either an error in the resident's own words, passed on as it is, or
    // something unknown, which is quoted.
    std::optional<std::string> error = decode_answer(line);
    return {error && !error->empty() ? *error : program + " said: " + line};
}

}  // namespace

std::string find_layer_program() {
    namespace fs = std::filesystem;
    // For a program at /opt/z/bin/app the order is /opt/z/bin, then
    // /opt/z/libexec/zorv-wallpaper-changer, then the folder set at build time. If the link cannot
    // be read, just the last is tried.
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    if (!error) {
        candidates.push_back(self.parent_path() / program_name);
        candidates.push_back(self.parent_path().parent_path() / "libexec" /
                             "zorv-wallpaper-changer" / program_name);
    }
    candidates.push_back(fs::path(ZORV_INSTALLED_LIBEXEC_DIR) / program_name);
    for (const fs::path& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error))
            return candidate.string();
    return {};
}

namespace {

// The resident's socket for this session's compositor, or why there is none.
Status socket_of_resident(std::string& socket_path) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {"XDG_RUNTIME_DIR is not set"};
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // An unset or empty WAYLAND_DISPLAY means wayland-0, the default that libwayland uses as well.
    socket_path = resident_socket_path(runtime, display && display[0] ? display : "wayland-0");
    // `>=` leaves room for the terminating zero: with the 108 bytes Linux has here, 107 characters
    // are the longest path that fits.
    if (socket_path.size() >= sizeof(sockaddr_un::sun_path))
        return {"the socket path is too long: " + socket_path};
    return {};
}

// Sends `request` over `connection`, its first byte carrying `descriptors`, and reads the
// answer: empty for "ok", else the error.
Status exchange(int connection, const std::string& request, Clock::time_point deadline,
                std::span<const int> descriptors = {}) {
    std::size_t sent = 0;
    if (!descriptors.empty()) {
        // Descriptors on a stream socket need at least one byte of data to travel with. Sending
        // exactly one rules out a partial send, so send_all can take the rest from offset 1.
        // sendmsg does not write to the buffer, hence the const_cast.
        iovec first{const_cast<char*>(request.data()), 1};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
        msghdr message{};
        message.msg_iov = &first;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        ssize_t done;
        while ((done = ::sendmsg(connection, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        if (done != 1)
            return {"cannot send the pictures to " + std::string(program_name) + ": " +
                    errno_text()};
        sent = 1;
    }
    if (!send_all(connection, request.substr(sent)))
        return {"cannot send the request to " + std::string(program_name) + ": " + errno_text()};
    std::string line;
    if (!read_line(connection, deadline, line))
        return {std::string(program_name) + " did not say in time that the wallpaper shows"};
    std::optional<std::string> error = decode_answer(line);
    if (!error) return {std::string(program_name) + " answered something unexpected: " + line};
    return {*error};
}

// A picture for the resident, decoded by zorv-decode into shared memory.
struct DecodedPicture {
    std::string path;
    // Owns the descriptor that the request sends, so it has to live until the exchange is over.
    std::optional<SharedMemory> memory;
    Size size;
};

// Looks up by the same path that decode_for_resident stored, so an assignment from the list it was
// given has an entry.
std::size_t picture_of(const std::vector<DecodedPicture>& pictures, const std::string& path) {
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].path == path) return i;
    return 0;
}

// Each picture of `assignments` decoded once, all at the same time, at a size that still covers
// the largest output at twice its size (the compositor may scale an output; the resident fills
// each from that).
Status decode_for_resident(const std::vector<LayerAssignment>& assignments,
                           std::span<const DisplayMonitor> outputs,
                           std::vector<DecodedPicture>& pictures) {
    for (const LayerAssignment& assignment : assignments)
        if (std::none_of(pictures.begin(), pictures.end(), [&](const DecodedPicture& picture) {
                return picture.path == assignment.path;
            }))
            pictures.push_back({assignment.path, std::nullopt, {}});
    // Width and height grow separately: outputs of 2560x1440 and 1080x1920 give 2560x1920, doubled
    // to 5120x3840 and then capped at max_image_side. Small or no outputs still give 1920x1080
    // before doubling.
    Size wanted{1920, 1080};
    for (const DisplayMonitor& output : outputs) {
        wanted.width = std::max(wanted.width, output.width);
        wanted.height = std::max(wanted.height, output.height);
    }
    wanted = {std::min(wanted.width * 2, max_image_side),
              std::min(wanted.height * 2, max_image_side)};
    // One slot for each picture, and neither vector grows while the threads run, so they need no
    // lock.
    std::vector<Status> results(pictures.size());
    auto decode = [&](std::size_t i) {
        results[i] = decode_picture_to_shared_memory(pictures[i].path, wanted, pictures[i].memory,
                                                     pictures[i].size);
    };
    {
        // The jthreads join at the end of this block, so the results are complete when they are
        // read. The calling thread takes picture 0 itself, and a single picture starts no thread.
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < pictures.size(); ++i) helpers.emplace_back(decode, i);
        if (!pictures.empty()) decode(0);
    }
    for (Status& result : results)
        if (!result.ok()) return result;
    return {};
}

}  // namespace

Status show_on_background_layer(std::span<const std::string> image_paths,
                                std::span<const DisplayMonitor> outputs,
                                std::chrono::milliseconds limit) {
    if (image_paths.empty()) return {"no picture to set"};
    // Decoding is not cut short by this deadline, but the time it takes is gone from what the
    // resident gets.
    const Clock::time_point deadline = Clock::now() + limit;
    std::string socket_path;
    if (Status found = socket_of_resident(socket_path); !found.ok()) return found;

    // The resident runs elsewhere: it needs the pictures by their absolute paths.
    std::vector<std::string> absolute;
    for (const std::string& path : image_paths) {
        std::error_code error;
        absolute.push_back(std::filesystem::absolute(path, error).string());
    }
    std::vector<std::string> names;
    for (const DisplayMonitor& output : outputs) names.push_back(output.name);
    std::vector<LayerAssignment> assignments = assign_pictures(absolute, names);
    std::vector<DecodedPicture> pictures;
    if (Status decoded = decode_for_resident(assignments, outputs, pictures); !decoded.ok())
        return decoded;
    std::vector<int> descriptors;
    for (LayerAssignment& assignment : assignments) {
        const DecodedPicture& picture = pictures[picture_of(pictures, assignment.path)];
        assignment.width = picture.size.width;
        assignment.height = picture.size.height;
        // Borrowed numbers: `pictures` keeps the descriptors open until the request has been sent.
        descriptors.push_back(static_cast<int>(picture.memory->handle()));
    }
    std::string request = encode_show_request(assignments);

    int connected = -1;
    bool started = false;
    // With no resident running, the first pass finds it absent and starts it, and the next one
    // connects. If it is still absent after that, the loop retries every 20 ms until the deadline,
    // without a second start.
    for (;;) {
        Status status;
        Reach reach = connect_to_resident(socket_path, connected, status);
        if (reach == Reach::connected) break;
        if (reach == Reach::refused) return status;
        if (!started) {
            if (Status start = start_resident(deadline); !start.ok()) return start;
            started = true;
            continue;
        }
        if (Clock::now() >= deadline)
            return {std::string(program_name) + " does not answer at " + socket_path};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FileDescriptor connection(connected);
    return exchange(connection.get(), request, deadline, descriptors);
}

void retire_background_layer(std::chrono::milliseconds limit) {
    std::string socket_path;
    if (!socket_of_resident(socket_path).ok()) return;
    int connected = -1;
    Status ignored;
    // No resident means that there is nothing to retire, so a missing or refused socket ends this
    // quietly.
    if (connect_to_resident(socket_path, connected, ignored) != Reach::connected) return;
    FileDescriptor connection(connected);
    // The answer is awaited for up to `limit`, but a failure is not reported to the caller.
    ignored = exchange(connection.get(), encode_quit_request(), Clock::now() + limit);
}
