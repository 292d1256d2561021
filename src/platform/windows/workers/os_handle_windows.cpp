#include "platform/os_handle.h"

#include "platform/windows/scoped_handle.h"
#include "platform/windows/windows_text.h"

void OwnedHandle::reset() {
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (handle_ != -1 && handle) CloseHandle(handle);
    handle_ = -1;
}

// Not inheritable: run_worker lets exactly the handles of its task through to its worker.
std::optional<OwnedHandle> open_file_for_worker(const std::string& path, Status& status) {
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
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        status = {"cannot create " + path + ": " + describe_win32_error(GetLastError())};
        return std::nullopt;
    }
    return OwnedHandle(reinterpret_cast<OsHandle>(file));
}
