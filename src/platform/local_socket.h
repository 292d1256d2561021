#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A stream socket between processes of one user on this machine: on POSIX a Unix-domain socket
// whose file is at the path given (mode 0600), on Windows the named pipe "\\.\pipe\NAME" whose
// access list admits only the current user and no remote client. Every call that waits takes a
// deadline; a call from another thread (stop, interrupt) ends a wait at once. No call raises.

using LocalDeadline = std::chrono::steady_clock::time_point;

// One connection, either end. Reads and writes come from one thread at a time; interrupt() may
// come from any thread while one of them waits.
class LocalConnection {
public:
    struct Impl;
    explicit LocalConnection(std::unique_ptr<Impl> impl);
    ~LocalConnection();  // closes; what was written stays readable for the peer
    LocalConnection(const LocalConnection&) = delete;
    LocalConnection& operator=(const LocalConnection&) = delete;

    enum class Read {
        line,       // `line` holds it, without its newline
        too_long,   // `limit` bytes came without a newline
        closed,     // the peer closed, or the connection was interrupted, before a newline
        timed_out,  // the deadline passed first
        failed,     // the system failed the read
    };
    // Reads up to the first newline, which must come within `limit` bytes (the newline
    // included). What comes after it is left unread: one line is read per connection.
    Read read_line(std::string& line, std::size_t limit, LocalDeadline deadline);
    // Writes all of `bytes` before the deadline; false when it could not (the peer closed, say).
    bool write_all(std::string_view bytes, LocalDeadline deadline);
    // From any thread: ends a read or write that waits now, and fails those to come.
    void interrupt();

private:
    std::unique_ptr<Impl> impl_;
};

// Listens on one name until stopped or destroyed; on POSIX its socket file goes with it.
class LocalServer {
public:
    struct Impl;
    explicit LocalServer(std::unique_ptr<Impl> impl);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Waits for the next connection; null once stop() was called (or when the system fails).
    std::unique_ptr<LocalConnection> accept();
    // From any thread: ends a wait in accept() at once, and every accept() after it.
    void stop();

private:
    std::unique_ptr<Impl> impl_;
};

// Listens on `name`. Refused while another server listens there; a socket file that nobody
// listens on (one that a crashed process left) is replaced. Null with `error` set to a
// sentence's end ("Address already in use") on failure.
std::unique_ptr<LocalServer> listen_local(const std::string& name, std::string& error);

enum class LocalConnect {
    connected,
    not_listening,  // nothing there, or nothing listens there now: worth another try
    failed,         // the system refused otherwise (no permission, say)
};
// Connects to the server listening on `name`, waiting at most until the deadline for it to
// take the connection.
LocalConnect connect_local(const std::string& name, LocalDeadline deadline,
                           std::unique_ptr<LocalConnection>& connection);
