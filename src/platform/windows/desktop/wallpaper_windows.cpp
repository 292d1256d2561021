#include "platform/windows/com_handles.h"
// After windows.h, which it builds on.
#include <shobjidl.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/wallpaper.h"
#include "platform/windows/desktop/picture_worker_windows.h"
#include "platform/windows/desktop/span_image.h"
#include "platform/windows/windows_text.h"

namespace {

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

// Which of `monitors` has the rectangle `rect`; `fallback` when none has.
std::size_t monitor_at(const RECT& rect, const std::vector<DisplayMonitor>& monitors,
                       std::size_t fallback) {
    for (std::size_t index = 0; index < monitors.size(); ++index) {
        const DisplayMonitor& monitor = monitors[index];
        if (monitor.x == rect.left && monitor.y == rect.top &&
            monitor.width == rect.right - rect.left && monitor.height == rect.bottom - rect.top)
            return index;
    }
    return fallback;
}

// Sets the pictures on every monitor the desktop knows, through a fresh object each time:
// Explorer, which serves it, may have restarted since the last call. The monitor found in
// `monitors` at index i gets `full_paths[i % size]`; Explorer's own order stands in for monitors
// not found there. A monitor that is not on screen (remembered but detached, or unplugged since
// it was listed) may refuse its picture: nobody sees it. Returns what failed, or nothing.
std::string set_on_every_monitor(std::span<const std::wstring> full_paths,
                                 const std::vector<DisplayMonitor>& monitors) {
    ComPtr<IDesktopWallpaper> desktop;
    // Explorer serves the object from its own process; in-process too, so that a server
    // registered that way (as the tests do, where Explorer serves none) is found.
    HRESULT result = CoCreateInstance(CLSID_DesktopWallpaper, nullptr,
                                      CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                      IID_IDesktopWallpaper, desktop.put_void());
    if (FAILED(result)) return describe_hresult(result);
    UINT count = 0;
    result = desktop->GetMonitorDevicePathCount(&count);
    if (FAILED(result)) return describe_hresult(result);
    // Success without a single monitor set would leave the old picture everywhere.
    if (count == 0) return "the desktop reports no monitor";
    // Spanning shows the first monitor's picture across all of them, one picture included,
    // which would be stretched over the whole desktop (the whole-desktop fallback leaves it so).
    DESKTOP_WALLPAPER_POSITION position = DWPOS_FILL;
    result = desktop->GetPosition(&position);
    if (SUCCEEDED(result) && position == DWPOS_SPAN) result = desktop->SetPosition(DWPOS_FILL);
    if (FAILED(result)) return describe_hresult(result);
    UINT shown = 0;
    for (UINT index = 0; index < count; ++index) {
        LPWSTR raw_monitor = nullptr;
        result = desktop->GetMonitorDevicePathAt(index, &raw_monitor);
        CoTaskString monitor(raw_monitor);
        if (FAILED(result)) return describe_hresult(result);
        // S_OK only for a monitor on screen, with its place on the desktop.
        RECT rect{};
        const bool on_screen = desktop->GetMonitorRECT(monitor.get(), &rect) == S_OK;
        const std::size_t slot = on_screen ? monitor_at(rect, monitors, index) : index;
        result = desktop->SetWallpaper(monitor.get(), full_paths[slot % full_paths.size()].c_str());
        if (FAILED(result) && on_screen)
            return "monitor " + to_utf8(monitor.get()) +
                   " refused its picture: " + describe_hresult(result);
        if (SUCCEEDED(result) && on_screen) ++shown;
    }
    if (shown == 0) return "no monitor on screen took the picture";
    return {};
}

constexpr wchar_t desktop_key[] = L"Control Panel\\Desktop";

// How the desktop lays out its one picture: the values WallpaperStyle and TileWallpaper, each
// absent when the key lacks it.
struct PictureLayout {
    std::optional<std::wstring> style;
    std::optional<std::wstring> tile;
};
const PictureLayout spanned_layout{L"22", L"0"};
const PictureLayout filled_layout{L"10", L"0"};

std::optional<std::wstring> desktop_value(const wchar_t* name) {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, desktop_key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

Status set_desktop_value(const wchar_t* name, const std::optional<std::wstring>& value) {
    LSTATUS status =
        value ? RegSetKeyValueW(HKEY_CURRENT_USER, desktop_key, name, REG_SZ, value->c_str(),
                                static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)))
              : RegDeleteKeyValueW(HKEY_CURRENT_USER, desktop_key, name);
    if (status != ERROR_SUCCESS && !(status == ERROR_FILE_NOT_FOUND && !value))
        return {"cannot set " + to_utf8(name) +
                " in HKEY_CURRENT_USER\\Control Panel\\Desktop: " + describe_win32_error(status)};
    return {};
}

Status set_layout(const PictureLayout& layout) {
    if (Status set = set_desktop_value(L"WallpaperStyle", layout.style); !set.ok()) return set;
    return set_desktop_value(L"TileWallpaper", layout.tile);
}

// Makes the picture at `full_path` the desktop's one picture, laid out as `layout` says when
// there is one; a changed layout goes back as it was when the picture cannot be set.
Status show_desktop_picture(std::wstring full_path, const PictureLayout* layout) {
    PictureLayout previous{desktop_value(L"WallpaperStyle"), desktop_value(L"TileWallpaper")};
    if (layout) {
        if (Status set = set_layout(*layout); !set.ok()) {
            (void)set_layout(previous);
            return set;
        }
    }
    SetLastError(ERROR_SUCCESS);  // it does not always set one when it fails
    if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, full_path.data(),
                               SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
        DWORD code = GetLastError();
        if (layout) (void)set_layout(previous);
        return {
            "cannot set " + to_utf8(full_path) + " as the wallpaper: " +
            (code ? describe_win32_error(code) : std::string("SystemParametersInfoW refused it"))};
    }
    return {};
}

// The picture at `full_path` as the desktop is to get it, once zorv-decode has decoded it whole
// (a picture that does not decode never reaches the desktop): the path itself, or for a photo
// whose EXIF orientation turns it (which the desktop ignores) an upright copy beside it,
// "daily_wallpaper_changer_upright_N.jpg" for the picture's place N in the call.
Status checked_for_desktop(std::wstring& full_path, std::size_t place) {
    std::size_t folder_end = full_path.find_last_of(L"\\/");
    std::wstring upright_path =
        (folder_end == std::wstring::npos ? L"" : full_path.substr(0, folder_end + 1)) +
        L"daily_wallpaper_changer_upright_" + std::to_wstring(place) + L".jpg";
    DesktopPicture picture;
    if (Status checked =
            check_picture_for_desktop(to_utf8(full_path), to_utf8(upright_path), picture);
        !checked.ok())
        return checked;
    if (picture.turned) full_path = upright_path;
    return {};
}

BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM monitors) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(handle, &info)) {
        const RECT& area = info.rcMonitor;
        reinterpret_cast<std::vector<DisplayMonitor>*>(monitors)->push_back(
            {to_utf8(info.szDevice), area.left, area.top, area.right - area.left,
             area.bottom - area.top});
    }
    return TRUE;
}

}  // namespace

std::vector<DisplayMonitor> list_monitors() {
    std::vector<DisplayMonitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

Status apply_wallpaper(const std::string& image_path) {
    std::wstring full_path;
    if (!full_path_of(to_wide(image_path), full_path))
        return {"cannot resolve the path " + image_path + ": " +
                describe_win32_error(GetLastError())};
    if (Status checked = checked_for_desktop(full_path, 0); !checked.ok()) return checked;

    ComApartment apartment;
    if (!apartment.usable())
        return {"cannot initialise COM: " + describe_hresult(apartment.result())};

    if (std::string error = set_on_every_monitor({&full_path, 1}, {}); !error.empty()) {
        console_line("COM Multi-monitor failed: " + error + ". Using fallback.");
        // Monitors the loop already set keep their picture; this sets them all once more. A
        // whole-desktop picture's spanning, left from apply_wallpapers, would spread this one
        // across all monitors: each gets it whole again.
        const PictureLayout* layout =
            desktop_value(L"WallpaperStyle") == spanned_layout.style ? &filled_layout : nullptr;
        return show_desktop_picture(full_path, layout);
    }
    return {};
}

Status apply_wallpapers(std::span<const std::string> image_paths) {
    if (image_paths.empty()) return {"no picture to set as the wallpaper"};
    if (image_paths.size() == 1) return apply_wallpaper(image_paths[0]);
    std::vector<std::wstring> full_paths(image_paths.size());
    for (std::size_t index = 0; index < image_paths.size(); ++index)
        if (!full_path_of(to_wide(image_paths[index]), full_paths[index]))
            return {"cannot resolve the path " + image_paths[index] + ": " +
                    describe_win32_error(GetLastError())};
    // The whole-desktop picture below is made from the pictures themselves: the worker turns
    // them as it reads them.
    const std::vector<std::wstring> picture_paths = full_paths;
    for (std::size_t index = 0; index < full_paths.size(); ++index)
        if (Status checked = checked_for_desktop(full_paths[index], index); !checked.ok())
            return checked;
    const std::vector<DisplayMonitor> monitors = list_monitors();

    ComApartment apartment;
    if (!apartment.usable())
        return {"cannot initialise COM: " + describe_hresult(apartment.result())};

    std::string error = set_on_every_monitor(full_paths, monitors);
    if (error.empty()) return {};
    console_line("COM Multi-monitor failed: " + error + ". Using fallback.");
    // Without per-monitor pictures the desktop has one picture, which can span all monitors:
    // one of the whole desktop, each monitor's part made from its own picture.
    std::wstring span_path = span_image_path(picture_paths[0]);
    if (Status composed = compose_span_image(image_paths, monitors, to_utf8(span_path));
        !composed.ok())
        return composed;
    return show_desktop_picture(span_path, &spanned_layout);
}
