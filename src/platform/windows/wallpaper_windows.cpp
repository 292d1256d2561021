#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shobjidl.h>

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/wallpaper.h"
#include "platform/windows/windows_text.h"

namespace {

// CoInitialize for the lifetime of one apply. S_FALSE (already initialised on this thread) still
// takes a reference that must be given back; RPC_E_CHANGED_MODE means the thread already runs
// COM in another apartment, which is usable but not ours to uninitialise.
class ComApartment {
public:
    ComApartment() : result_(CoInitialize(nullptr)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Owns one reference to a COM object.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    Interface* operator->() const { return pointer_; }
    // The out-parameter of a creating call; the object must be empty.
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

struct CoTaskMemDeleter {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};
using CoTaskString = std::unique_ptr<wchar_t, CoTaskMemDeleter>;

// Windows keeps the wallpaper by path, so a relative one would point elsewhere for Explorer.
bool full_path_of(const std::wstring& path, std::wstring& full) {
    DWORD size = MAX_PATH;
    for (;;) {
        full.assign(size, L'\0');
        DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (length == 0) return false;
        if (length < size) {
            full.resize(length);
            return true;
        }
        size = length;  // too small: `length` is the size needed, terminator included
    }
}

// Sets the picture on every monitor the desktop knows, through a fresh object each time:
// Explorer, which serves it, may have restarted since the last call. Returns what failed, or
// nothing.
std::string set_on_every_monitor(const std::wstring& full_path) {
    ComPtr<IDesktopWallpaper> desktop;
    HRESULT result = CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER,
                                      IID_IDesktopWallpaper, desktop.put_void());
    if (FAILED(result)) return describe_hresult(result);
    UINT count = 0;
    result = desktop->GetMonitorDevicePathCount(&count);
    if (FAILED(result)) return describe_hresult(result);
    // Success without a single monitor set would leave the old picture everywhere.
    if (count == 0) return "the desktop reports no monitor";
    for (UINT index = 0; index < count; ++index) {
        LPWSTR raw_monitor = nullptr;
        result = desktop->GetMonitorDevicePathAt(index, &raw_monitor);
        CoTaskString monitor(raw_monitor);
        if (FAILED(result)) return describe_hresult(result);
        result = desktop->SetWallpaper(monitor.get(), full_path.c_str());
        if (FAILED(result)) return describe_hresult(result);
    }
    return {};
}

}  // namespace

Status apply_wallpaper(const std::string& image_path) {
    std::wstring full_path;
    if (!full_path_of(to_wide(image_path), full_path))
        return {"cannot resolve the path " + image_path + ": " +
                describe_win32_error(GetLastError())};

    ComApartment apartment;
    if (!apartment.usable())
        return {"cannot initialise COM: " + describe_hresult(apartment.result())};

    if (std::string error = set_on_every_monitor(full_path); !error.empty()) {
        console_line("COM Multi-monitor failed: " + error + ". Using fallback.");
        // Monitors the loop already set keep their picture; this sets them all once more.
        SetLastError(ERROR_SUCCESS);  // it does not always set one when it fails
        if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, full_path.data(),
                                   SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
            DWORD code = GetLastError();
            return {"cannot set " + to_utf8(full_path) + " as the wallpaper: " +
                    (code ? describe_win32_error(code)
                          : std::string("SystemParametersInfoW refused it"))};
        }
    }
    return {};
}
