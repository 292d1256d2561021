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
    bool close() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

std::string describe_last_error(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + describe_win32_error(GetLastError());
}

bool is_transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

}  // namespace

std::filesystem::path to_fs_path(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

std::string from_fs_path(const std::filesystem::path& path) { return to_utf8(path.native()); }

Status replace_file_atomically(const std::string& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    std::wstring wide_temp = to_wide(temp);
    std::wstring wide_path = to_wide(path);

    FileHandle file(CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return {describe_last_error("cannot create", temp)};
    auto fail = [&](const char* what) {
        Status status{describe_last_error(what, temp)};
        file.close();
        DeleteFileW(wide_temp.c_str());
        return status;
    };
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail("cannot write");
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return fail("cannot flush");
    if (!file.close()) {
        Status status{describe_last_error("cannot close", temp)};
        DeleteFileW(wide_temp.c_str());
        return status;
    }

    // Indexers and antivirus scanners open new files briefly; give them about half a second.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wide_temp.c_str(), wide_path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        DWORD error = GetLastError();
        if (!is_transient(error) || attempt == 10) {
            Status status{"cannot rename over " + path + ": " + describe_win32_error(error)};
            DeleteFileW(wide_temp.c_str());
            return status;
        }
        Sleep(50);
    }
}
