/*
 * Makes, opens and gives back memory shared between processes. Creating makes a section and maps
 * it; opening maps a section through a handle already valid in this process and keeps a duplicate
 * of that handle. Either way the object ends up with a handle and a view of its own, which
 * release() gives back. For zero bytes there is a handle but no view, and the data pointer is
 * null.
 */
#include "platform/shared_memory.h"

#include "platform/windows/scoped_handle.h"
#include "platform/windows/windows_text.h"

// A pagefile-backed section: its size is fixed when it is made, so a worker can neither shrink
// nor grow it under the reader.
std::optional<SharedMemory> SharedMemory::create(std::size_t bytes, Status& status) {
    const auto size = static_cast<std::uint64_t>(bytes);
    // A section cannot be empty; one byte stands in for none.
    const std::uint64_t made = size == 0 ? 1 : size;
    // INVALID_HANDLE_VALUE asks for pagefile memory instead of a file. The size goes in as two
    // 32-bit halves: 5 GiB, 0x140000000, is passed as 1 and 0x40000000.
    ScopedHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(made >> 32),
                                            static_cast<DWORD>(made & 0xffffffffu), nullptr));
    if (!section.valid()) {
        status = {"cannot make shared memory: " + describe_win32_error(GetLastError())};
        return std::nullopt;
    }
    void* data = nullptr;
    if (bytes > 0) {
        data = MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, bytes);
        if (!data) {
            status = {"cannot map shared memory: " + describe_win32_error(GetLastError())};
            return std::nullopt;
        }
    }
    return SharedMemory(reinterpret_cast<OsHandle>(section.release()),
                        static_cast<std::uint8_t*>(data), bytes);
}

std::optional<SharedMemory> SharedMemory::open(OsHandle handle, std::size_t bytes, Status& status) {
    void* data = nullptr;
    if (bytes > 0) {
        // Fails when the section is smaller than `bytes`.
        data = MapViewOfFile(reinterpret_cast<HANDLE>(handle), FILE_MAP_WRITE, 0, 0, bytes);
        if (!data) {
            status = {"the shared memory given is not there or smaller than " +
                      std::to_string(bytes) + " bytes (" + describe_win32_error(GetLastError()) +
                      ")"};
            return std::nullopt;
        }
    }
    // The duplicate gives this object a handle to close without touching the caller's.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(),
                         &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        // The message is built before unmapping, which could change the last error.
        status = {"cannot keep the shared memory given: " + describe_win32_error(GetLastError())};
        if (data) UnmapViewOfFile(data);
        return std::nullopt;
    }
    return SharedMemory(reinterpret_cast<OsHandle>(own), static_cast<std::uint8_t*>(data), bytes);
}

// The fields are reset so that a second call finds nothing to free. The memory itself lasts until
// the last handle and view of it, in whichever process, are gone.
void SharedMemory::release() {
    if (data_) UnmapViewOfFile(data_);
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    data_ = nullptr;
    size_ = 0;
    handle_ = -1;
}
