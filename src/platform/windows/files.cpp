/*
 * Replaces, copies and moves files so that readers of a target path see either the old file or the
 * complete new one. Replacing and copying both build a uniquely named temporary file beside the
 * target, close it, then rename it over the target. A plain move shares the same retrying rename
 * but needs no temporary file. Failures come back as a Status with the system's error text, and a
 * temporary file left by a failed step is deleted.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "platform/files.h"
#include "platform/windows/windows_text.h"

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    // Forgets the handle before closing it, so the destructor cannot close it again, and reports
    // the result that the destructor would drop.
    bool close() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// Reads the thread's last error, so call it before any other system call can overwrite that value.
std::string describe_last_error(const std::string& what, const std::string& path) {
    return std::string(what) + " " + path + ": " + describe_win32_error(GetLastError());
}

// Access denied counts too, so a lasting refusal is reported only after all the retries.
bool is_transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

}  // namespace

// Goes through UTF-16 because a path built from narrow chars on Windows would be read in the ANSI
// code page.
std::filesystem::path to_fs_path(std::string_view utf8) {
    return std::filesystem::path(to_wide(utf8));
}

std::string from_fs_path(const std::filesystem::path& path) {
    return to_utf8(path.native());
}

namespace {

// The process id keeps processes apart and the counter keeps threads apart: in process 1234 the
// first name for a.txt is a.txt.1234-0.tmp. Staying in the target's folder keeps the later rename
// on one volume.
std::string temp_name_beside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + "." + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

// MoveFileExW replacing the target; 0 or the last error. Indexers and antivirus scanners open
// new files briefly, so a sharing error is retried for about half a second.
DWORD move_replacing(const std::wstring& from, const std::wstring& to, DWORD flags) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_REPLACE_EXISTING)) return 0;
        DWORD error = GetLastError();
        // Attempts run from 0 to 10: eleven tries with ten sleeps of 50 ms between them.
        if (!is_transient(error) || attempt == 10) return error;
        Sleep(50);
    }
}

// Moves the finished temporary file over `path`, or removes it on failure.
Status rename_into_place(const std::string& temp, const std::string& path, Durability durability) {
    std::wstring wide_temp = to_wide(temp);
    // Write-through makes the move return only once it has reached the disk.
    DWORD flags = durability == Durability::flushed ? MOVEFILE_WRITE_THROUGH : 0;
    if (DWORD error = move_replacing(wide_temp, to_wide(path), flags)) {
        DeleteFileW(wide_temp.c_str());
        return {"cannot rename over " + path + ": " + describe_win32_error(error)};
    }
    return {};
}

}  // namespace

Status replace_file_atomically(const std::string& path, std::string_view bytes,
                               Durability durability) {
    std::string temp = temp_name_beside(path);
    std::wstring wide_temp = to_wide(temp);

    // CREATE_NEW refuses an existing name instead of overwriting it, and share mode 0 keeps others
    // out while the file is incomplete.
    FileHandle file(CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return {describe_last_error("cannot create", temp)};
    auto fail = [&](const char* what) {
        // The message comes first, since closing and deleting may change the last error. The close
        // must precede the delete, because the handle does not share deletion.
        Status status{describe_last_error(what, temp)};
        file.close();
        DeleteFileW(wide_temp.c_str());
        return status;
    };
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB. Advancing by
        // the count written also handles a short write; empty input leaves an empty file.
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
            return fail("cannot write");
        bytes.remove_prefix(written);
    }
    if (durability == Durability::flushed && !FlushFileBuffers(file.get()))
        return fail("cannot flush");
    // The unshared handle would block the rename, so it is closed here.
    if (!file.close()) {
        Status status{describe_last_error("cannot close", temp)};
        DeleteFileW(wide_temp.c_str());
        return status;
    }
    return rename_into_place(temp, path, durability);
}

Status copy_file_atomically(const std::string& source, const std::string& target,
                            Durability durability) {
    std::wstring wide_source = to_wide(source);
    DWORD attributes = GetFileAttributesW(wide_source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {describe_last_error("cannot open", source)};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {source + " is not a regular file"};

    // CopyFileW keeps the source's last-write time; the access time is copied afterwards.
    std::string temp = temp_name_beside(target);
    std::wstring wide_temp = to_wide(temp);
    if (!CopyFileW(wide_source.c_str(), wide_temp.c_str(), TRUE)) {
        Status status{describe_last_error("cannot copy " + source + " to", temp)};
        DeleteFileW(wide_temp.c_str());
        return status;
    }
    {
        // The inner scope closes both handles before the rename.
        FileHandle from(CreateFileW(wide_source.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // FlushFileBuffers needs GENERIC_WRITE; setting the times alone would not.
        FileHandle to(CreateFileW(wide_temp.c_str(), FILE_WRITE_ATTRIBUTES | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        FILETIME accessed, written;
        // Carrying the times over is best effort: a failure here does not fail the copy.
        if (from.get() != INVALID_HANDLE_VALUE && to.get() != INVALID_HANDLE_VALUE &&
            GetFileTime(from.get(), nullptr, &accessed, &written)) {
            SetFileTime(to.get(), nullptr, &accessed, &written);
            if (durability == Durability::flushed) FlushFileBuffers(to.get());
        }
    }
    return rename_into_place(temp, target, durability);
}

// Without MOVEFILE_COPY_ALLOWED, a file cannot be moved to another volume; that returns an error.
Status move_file_replacing(const std::string& from, const std::string& to) {
    if (DWORD error = move_replacing(to_wide(from), to_wide(to), 0))
        return {"cannot rename " + from + " to " + to + ": " + describe_win32_error(error)};
    return {};
}

Status make_private_folder(const std::string& path) {
    // Under the user's own %TEMP%, which no one else may write to.
    if (!CreateDirectoryW(to_wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return {describe_last_error("cannot create", path)};
    // An existing name is accepted above, so it could be a file or a link leading elsewhere; both
    // are refused here.
    DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {path + " is not a folder"};
    return {};
}
