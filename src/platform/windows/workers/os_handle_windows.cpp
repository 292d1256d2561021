/*
 * Opens, measures, reads, writes and closes the files that the program and its workers handle. The
 * two opening functions return an owned handle, or nothing with the reason in `status`; the
 * functions that take a plain OsHandle use it without closing it.
 */
#include "platform/os_handle.h"

#include <algorithm>

#include "platform/windows/scoped_handle.h"
#include "platform/windows/windows_text.h"

void OwnedHandle::reset() {
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // Neither -1, which is INVALID_HANDLE_VALUE, nor null is closed. Storing -1 afterwards makes a
    // second reset do nothing.
    if (handle_ != -1 && handle) CloseHandle(handle);
    handle_ = -1;
}

// Not inheritable: run_worker lets exactly the handles of its task through to its worker.
std::optional<OwnedHandle> open_file_for_worker(const std::string& path, Status& status) {
    // Full sharing lets other programs write, rename or delete the file while it is open here, so
    // its size may change before it is read.
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        status = {"cannot open " + path + ": " + describe_win32_error(GetLastError())};
        return std::nullopt;
    }
    return OwnedHandle(reinterpret_cast<OsHandle>(file));
}

std::optional<OwnedHandle> create_file_for_worker(const std::string& path, Status& status) {
    // CREATE_ALWAYS empties a file that already exists. Until the handle is closed, others may
    // open the file to read but not to write or delete.
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        status = {"cannot create " + path + ": " + describe_win32_error(GetLastError())};
        return std::nullopt;
    }
    return OwnedHandle(reinterpret_cast<OsHandle>(file));
}

OsHandle worker_handle(std::int64_t name) {
    // An inherited handle has the value it had in the program.
    return static_cast<OsHandle>(name);
}

std::optional<std::uint64_t> handle_size(OsHandle handle) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::string> read_all(OsHandle handle, std::size_t max_bytes, Status& status) {
    std::string bytes;
    std::string chunk(std::size_t{1} << 16, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle), chunk.data(),
                      static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            DWORD error = GetLastError();
            // A pipe whose writer has closed its end reports an error instead of zero bytes; that
            // is a normal end, so what was read is returned.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return bytes;
            status = {"cannot read the file: " + describe_win32_error(error)};
            return std::nullopt;
        }
        if (got == 0) return bytes;
        // Checked before appending, so `bytes` never outgrows the limit, while a file of exactly
        // `max_bytes` passes. With a limit of 100000, a first chunk of 65536 is kept and a second
        // full one, making 131072, is refused.
        if (bytes.size() + got > max_bytes) {
            status = {"the file is larger than " + std::to_string(max_bytes) + " bytes"};
            return std::nullopt;
        }
        bytes.append(chunk.data(), got);
    }
}

Status write_all(OsHandle handle, std::string_view bytes) {
    while (!bytes.empty()) {
        // At most 16 MiB a call, which keeps the count within a DWORD: 40 MiB goes out as 16, 16
        // and 8. A partial write just leaves more for the next round.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 24));
        DWORD written = 0;
        // Zero bytes written counts as failure, or the loop would never end.
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(), chunk, &written, nullptr) ||
            written == 0)
            return {"cannot write the download: " + describe_win32_error(GetLastError())};
        bytes.remove_prefix(written);
    }
    return {};
}
