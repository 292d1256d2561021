// sway takes commands over its IPC socket, in the i3 framing: "i3-ipc", the payload's length
// and the message type as 32-bit numbers in the machine's byte order, then the payload.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "platform/linux/desktops/desktop_backends.h"
#include "platform/posix/send_all.h"

namespace {

constexpr char ipc_magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t run_command = 0;
constexpr std::uint32_t get_outputs = 3;
constexpr std::size_t header_size = sizeof ipc_magic + 8;
constexpr std::uint32_t largest_reply = 1 << 20;

class Socket {
public:
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errno_text() {
    return std::strerror(errno);
}

bool receive_all(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// sway splits a command into words at blanks, separates commands at ',' and ';', and then
// expands the path with wordexp(): a backslash before every character that any of these treat
// specially keeps the path as it is. Bytes of multi-byte UTF-8 characters pass untouched.
std::string escape_for_sway(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("/._+:@%=-", c) || static_cast<unsigned char>(c) >= 0x80;
        if (!plain) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// An output's name as one word of a command: in double quotes, inside which sway splits
// nothing and takes every character as it is but for '"', '\\' and '$' (its variables). Empty
// when the name holds any of those or a control character, which no output name of sway's has.
std::string quote_for_sway(const std::string& name) {
    for (char c : name)
        if (c == '"' || c == '\\' || c == '$' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return {};
    return "\"" + name + "\"";
}

bool has_control_characters(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One request and its answer over the socket that $SWAYSOCK names: the reply's payload, or
// what went wrong.
Status sway_request(std::uint32_t type, const std::string& payload, std::string& reply) {
    const char* socket_path = std::getenv("SWAYSOCK");
    if (!socket_path || socket_path[0] == '\0') return {"SWAYSOCK is not set (is sway running?)"};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof address.sun_path)
        return {std::string("the sway socket path is too long: ") + socket_path};
    std::strcpy(address.sun_path, socket_path);
    Socket socket;
    if (socket.get() < 0) return {"cannot create a socket: " + errno_text()};
    // A hung compositor must not hold up the change cycle for ever.
    timeval timeout{5, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {std::string("cannot connect to sway at ") + socket_path + ": " + errno_text()};

    std::uint32_t fields[2] = {static_cast<std::uint32_t>(payload.size()), type};
    std::string message(ipc_magic, sizeof ipc_magic);
    message.append(reinterpret_cast<const char*>(fields), sizeof fields);
    message += payload;
    if (!send_all(socket.get(), message))
        return {std::string("cannot send to sway at ") + socket_path + ": " + errno_text()};

    char header[header_size];
    if (!receive_all(socket.get(), header, sizeof header))
        return {std::string("no answer from sway at ") + socket_path};
    std::memcpy(fields, header + sizeof ipc_magic, sizeof fields);
    if (std::memcmp(header, ipc_magic, sizeof ipc_magic) != 0 || fields[1] != type ||
        fields[0] > largest_reply)
        return {std::string("sway at ") + socket_path + " answered something else than i3 IPC"};
    reply.assign(fields[0], '\0');
    if (!receive_all(socket.get(), reply.data(), reply.size()))
        return {std::string("the answer from sway at ") + socket_path + " was cut short"};
    return {};
}

// The command that shows the pictures: one for every output, or each output's own.
Status background_command(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> outputs, std::string& command) {
    for (const std::string& path : image_paths)
        if (has_control_characters(path))
            return {"sway cannot take a path with control characters: " + path};
    if (image_paths.size() == 1 || outputs.empty()) {
        command = "output * bg " + escape_for_sway(image_paths[0]) + " fill";
        return {};
    }
    command.clear();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::string name = quote_for_sway(outputs[i].name);
        if (name.empty())
            return {"sway cannot take the output name '" + outputs[i].name + "' in a command"};
        command += (i == 0 ? "" : ";") + std::string("output ") + name + " bg " +
                   escape_for_sway(image_paths[i % image_paths.size()]) + " fill";
    }
    return {};
}

}  // namespace

Status run_sway_command(const std::string& command) {
    std::string payload;
    if (Status asked = sway_request(run_command, command, payload); !asked.ok()) return asked;

    // One result per command: [{"success": true}] or [{"success": false, "error": "..."}].
    nlohmann::json results = nlohmann::json::parse(payload, nullptr, false);
    if (!results.is_array() || results.empty())
        return {"sway answered something unexpected: " + payload};
    for (const nlohmann::json& result : results) {
        auto success = result.is_object() ? result.find("success") : result.end();
        if (success != result.end() && success->is_boolean() && success->get<bool>()) continue;
        std::string error;
        if (result.is_object() && result.contains("error") && result["error"].is_string())
            error = result["error"].get<std::string>();
        return {"sway refused `" + command + "`: " + (error.empty() ? payload : error)};
    }
    return {};
}

Status set_sway_backgrounds(std::span<const std::string> image_paths,
                            std::span<const DisplayMonitor> outputs) {
    if (image_paths.empty()) return {"no picture to set"};
    std::string command;
    if (Status built = background_command(image_paths, outputs, command); !built.ok()) return built;
    return run_sway_command(command);
}

std::vector<DisplayMonitor> sway_outputs() {
    std::vector<DisplayMonitor> outputs;
    std::string payload;
    if (!sway_request(get_outputs, "", payload).ok()) return outputs;
    // [{"name": "DP-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1920, ...}, ...}]
    nlohmann::json listed = nlohmann::json::parse(payload, nullptr, false);
    if (!listed.is_array()) return outputs;
    for (const nlohmann::json& output : listed) {
        if (!output.is_object()) continue;
        auto active = output.find("active");
        if (active == output.end() || !active->is_boolean() || !active->get<bool>()) continue;
        auto name = output.find("name");
        auto rect = output.find("rect");
        if (name == output.end() || !name->is_string() || rect == output.end() ||
            !rect->is_object())
            continue;
        auto number = [&](const char* key) {
            auto value = rect->find(key);
            return value != rect->end() && value->is_number_integer() ? value->get<int>() : 0;
        };
        DisplayMonitor monitor{name->get<std::string>(), number("x"), number("y"), number("width"),
                               number("height")};
        if (monitor.width > 0 && monitor.height > 0) outputs.push_back(std::move(monitor));
    }
    return outputs;
}
