// The local socket on Windows: a named pipe of the user's, used with overlapped I/O so that every
// wait has a deadline and can be ended from another thread.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "platform/windows/scoped_handle.h"
#include "platform/windows/windows_text.h"

namespace {

// Each pipe instance's buffers; an answer line fits in one.
constexpr DWORD PIPE_BUFFER_BYTES = 4096;

std::wstring pipe_name(const std::string& name) {
    const std::wstring prefix = L"\\\\.\\pipe\\";
    const std::wstring wide = to_wide(name);
    return wide.starts_with(prefix) ? wide : prefix + wide;
}

// For the waits: INFINITE for a deadline that never comes, else what is left (0 once passed).
DWORD milliseconds_until(LocalDeadline deadline) {
    if (deadline == LocalDeadline::max()) return INFINITE;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

bool signaled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

ScopedHandle manual_reset_event() {
    return ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Waits for an overlapped call that returned ERROR_IO_PENDING to finish, until the deadline or
// until `interrupt` is set; in those two cases the call is cancelled, and waited for all the
// same, since the system writes to `overlapped` until it ends. ERROR_SUCCESS with `transferred`
// set when it finished (even just as it was cancelled), WAIT_TIMEOUT, ERROR_OPERATION_ABORTED
// when interrupted, or the call's own error.
DWORD finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, HANDLE interrupt,
                        LocalDeadline deadline, DWORD& transferred) {
    const HANDLE events[2] = {overlapped.hEvent, interrupt};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, milliseconds_until(deadline));
    DWORD ended_by = ERROR_SUCCESS;
    if (waited != WAIT_OBJECT_0) {
        CancelIoEx(handle, &overlapped);
        ended_by = waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : ERROR_OPERATION_ABORTED;
    }
    transferred = 0;
    if (GetOverlappedResult(handle, &overlapped, &transferred, TRUE)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return ended_by != ERROR_SUCCESS && error == ERROR_OPERATION_ABORTED ? ended_by : error;
}

bool peer_gone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA || error == ERROR_OPERATION_ABORTED;
}

// A security descriptor whose access list admits the current user alone: the pipe is theirs.
// Kept where it was made (the attributes point into it).
struct UserOnlyAccess {
    std::vector<unsigned char> token_user;
    std::vector<unsigned char> access_list;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    bool make(std::string& error) {
        HANDLE token_handle = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
            error = describe_win32_error(GetLastError());
            return false;
        }
        ScopedHandle token(token_handle);
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        token_user.resize(size);
        if (size == 0 ||
            !GetTokenInformation(token.get(), TokenUser, token_user.data(), size, &size)) {
            error = describe_win32_error(GetLastError());
            return false;
        }
        PSID user = reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
        const DWORD list_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
        access_list.resize(list_size);
        auto* list = reinterpret_cast<ACL*>(access_list.data());
        if (!InitializeAcl(list, list_size, ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE)) {
            error = describe_win32_error(GetLastError());
            return false;
        }
        attributes = {sizeof(attributes), &descriptor, FALSE};
        return true;
    }
};

}  // namespace

struct LocalConnection::Impl {
    ScopedHandle pipe;
    ScopedHandle io_event = manual_reset_event();
    ScopedHandle interrupt_event = manual_reset_event();
};

namespace {

std::unique_ptr<LocalConnection> connection_on(HANDLE pipe) {
    auto impl = std::make_unique<LocalConnection::Impl>();
    impl->pipe.reset(pipe);
    if (!impl->io_event.valid() || !impl->interrupt_event.valid()) return nullptr;
    return std::make_unique<LocalConnection>(std::move(impl));
}

}  // namespace

LocalConnection::LocalConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalConnection::~LocalConnection() = default;

LocalConnection::Read LocalConnection::read_line(std::string& line, std::size_t limit,
                                                 LocalDeadline deadline) {
    line.clear();
    char buffer[512];
    for (;;) {
        if (signaled(impl_->interrupt_event.get())) return Read::closed;
        const auto room = static_cast<DWORD>(std::min(sizeof(buffer), limit - line.size()));
        OVERLAPPED overlapped{};
        overlapped.hEvent = impl_->io_event.get();
        ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        DWORD result = ERROR_SUCCESS;
        if (!ReadFile(impl_->pipe.get(), buffer, room, nullptr, &overlapped)) {
            result = GetLastError();
            if (result == ERROR_IO_PENDING)
                result = finish_overlapped(impl_->pipe.get(), overlapped,
                                           impl_->interrupt_event.get(), deadline, got);
        } else if (!GetOverlappedResult(impl_->pipe.get(), &overlapped, &got, FALSE)) {
            result = GetLastError();
        }
        if (result == WAIT_TIMEOUT) return Read::timed_out;
        if (peer_gone(result)) return Read::closed;
        if (result != ERROR_SUCCESS) return Read::failed;
        const char* begin = buffer;
        const char* end = begin + got;
        const char* newline = std::find(begin, end, '\n');
        line.append(begin, newline);
        // Anything after the newline is not part of the line: one line per connection.
        if (newline != end) return Read::line;
        if (line.size() >= limit) return Read::too_long;
    }
}

bool LocalConnection::write_all(std::string_view bytes, LocalDeadline deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (signaled(impl_->interrupt_event.get())) return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = impl_->io_event.get();
        ResetEvent(overlapped.hEvent);
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
        DWORD written = 0;
        if (!WriteFile(impl_->pipe.get(), bytes.data() + done, size, nullptr, &overlapped)) {
            DWORD result = GetLastError();
            if (result != ERROR_IO_PENDING) return false;
            result = finish_overlapped(impl_->pipe.get(), overlapped, impl_->interrupt_event.get(),
                                       deadline, written);
            if (result != ERROR_SUCCESS) return false;
        } else if (!GetOverlappedResult(impl_->pipe.get(), &overlapped, &written, FALSE)) {
            return false;
        }
        done += written;
    }
    return true;
}

void LocalConnection::interrupt() {
    SetEvent(impl_->interrupt_event.get());
}

struct LocalServer::Impl {
    std::wstring name;
    UserOnlyAccess access;
    // The instance that waits for the next client; made anew once one connects.
    ScopedHandle waiting;
    ScopedHandle connect_event = manual_reset_event();
    ScopedHandle stop_event = manual_reset_event();

    HANDLE make_instance(bool first) {
        // Remote clients are refused: the pipe is for this machine's programs alone. The first
        // instance fails while another server has the name.
        return CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, &access.attributes);
    }
};

LocalServer::LocalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalServer::~LocalServer() = default;

std::unique_ptr<LocalConnection> LocalServer::accept() {
    for (;;) {
        if (signaled(impl_->stop_event.get())) return nullptr;
        if (!impl_->waiting.valid()) {
            impl_->waiting.reset(impl_->make_instance(false));
            if (!impl_->waiting.valid()) return nullptr;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = impl_->connect_event.get();
        ResetEvent(overlapped.hEvent);
        DWORD result = ERROR_SUCCESS;
        if (!ConnectNamedPipe(impl_->waiting.get(), &overlapped)) {
            result = GetLastError();
            if (result == ERROR_PIPE_CONNECTED) {
                result = ERROR_SUCCESS;  // the client came between the instance and this call
            } else if (result == ERROR_IO_PENDING) {
                DWORD unused = 0;
                result = finish_overlapped(impl_->waiting.get(), overlapped,
                                           impl_->stop_event.get(), LocalDeadline::max(), unused);
            }
        }
        if (result == ERROR_OPERATION_ABORTED) return nullptr;  // stopped
        if (result == ERROR_NO_DATA) {
            // The client came and went already: this instance is done with, the next waits.
            impl_->waiting.reset();
            continue;
        }
        if (result != ERROR_SUCCESS) return nullptr;
        std::unique_ptr<LocalConnection> connection = connection_on(impl_->waiting.release());
        // The next client finds an instance at once; one that cannot be made now is tried again
        // at the next accept().
        impl_->waiting.reset(impl_->make_instance(false));
        if (connection) return connection;
    }
}

void LocalServer::stop() {
    SetEvent(impl_->stop_event.get());
}

std::unique_ptr<LocalServer> listen_local(const std::string& name, std::string& error) {
    auto server = std::make_unique<LocalServer::Impl>();
    server->name = pipe_name(name);
    if (!server->connect_event.valid() || !server->stop_event.valid()) {
        error = describe_win32_error(GetLastError());
        return nullptr;
    }
    if (!server->access.make(error)) return nullptr;
    // A live server has an instance of the name: asked without connecting to it. The first
    // instance's flag refuses the name too, closing the gap between the two, but Wine ignores
    // that flag.
    if (WaitNamedPipeW(server->name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
        error = describe_win32_error(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    server->waiting.reset(server->make_instance(true));
    if (!server->waiting.valid()) {
        error = describe_win32_error(GetLastError());
        return nullptr;
    }
    return std::make_unique<LocalServer>(std::move(server));
}

LocalConnect connect_local(const std::string& name, LocalDeadline deadline,
                           std::unique_ptr<LocalConnection>& connection) {
    connection.reset();
    const std::wstring pipe = pipe_name(name);
    for (;;) {
        // Identification only: the server may learn who connects, never act as them.
        HANDLE handle = CreateFileW(
            pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            connection = connection_on(handle);
            return connection ? LocalConnect::connected : LocalConnect::failed;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return LocalConnect::not_listening;
        if (error != ERROR_PIPE_BUSY) return LocalConnect::failed;
        // Every instance has a client: wait for one to be free, until the deadline.
        const DWORD left = milliseconds_until(deadline);
        if (left == 0) return LocalConnect::not_listening;
        if (!WaitNamedPipeW(pipe.c_str(), left) && GetLastError() != ERROR_SEM_TIMEOUT)
            return LocalConnect::not_listening;
    }
}
