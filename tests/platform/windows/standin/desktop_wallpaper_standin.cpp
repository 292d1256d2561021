/*
 * Serves IDesktopWallpaper from inside the test process. COM asks DllGetClassObject for a
 * ClassFactory, whose CreateInstance makes DesktopWallpaper objects; these hold no data beyond a
 * reference count and all act on the same file-level monitors, call list and position. A test
 * resets that state, adds monitors, lets the program make its calls and reads the results through
 * the exported functions. One mutex guards the shared state, while the object counts are atomic.
 * The macro must precede the header, which then exports those functions instead of importing them.
 */
#define ZORV_BUILDING_STANDIN
#include "desktop_wallpaper_standin.h"
// After windows.h, which they build on.
#include <objbase.h>
#include <shobjidl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Monitor {
    std::wstring id;
    RECT rect;
    int state;
    // A failure code here makes SetWallpaper refuse the picture; a success code is returned after
    // the picture is stored.
    HRESULT set_result;
    std::wstring wallpaper;
    // Tells a monitor that was never given a picture from one given an empty path.
    bool has_wallpaper = false;
};

// Not recursive: record and find_monitor take no lock and expect their caller to hold it, since
// locking twice on one thread is undefined.
std::mutex mutex;
std::vector<Monitor> monitors;
std::vector<std::wstring> calls;
// An int, as in the exported functions; GetPosition casts it back to the enumeration.
int position = DWPOS_FILL;
// Atomic because constructors and destructors change it without taking the mutex.
std::atomic<long> objects_alive{0};

void record(std::wstring call) {
    calls.push_back(std::move(call));
}

// Ids must match exactly, case included, and the first match wins. The result points into the
// vector, so it is good only until monitors are added or cleared.
Monitor* find_monitor(LPCWSTR id) {
    if (!id) return nullptr;
    for (Monitor& monitor : monitors)
        if (monitor.id == id) return &monitor;
    return nullptr;
}

// Only the calls the program makes are served; the slideshow and colour ones are not.
class DesktopWallpaper final : public IDesktopWallpaper {
public:
    DesktopWallpaper() { ++objects_alive; }
    ~DesktopWallpaper() { --objects_alive; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDesktopWallpaper)) {
            *object = static_cast<IDesktopWallpaper*>(this);
            // The pointer handed out carries its own reference, which the receiver must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, because references_ no longer exists once the object has deleted
        // itself.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetWallpaper(LPCWSTR id, LPCWSTR wallpaper) override {
        std::lock_guard lock(mutex);
        // Recorded before the arguments are checked, so refused calls appear in the list too.
        record(L"SetWallpaper " + text(id) + L" " + text(wallpaper));
        Monitor* monitor = find_monitor(id);
        // A detached monitor still accepts a picture. A null or unknown id, a monitor that is gone
        // and a null path are refused alike.
        if (!monitor || monitor->state == standin_gone || !wallpaper) return E_INVALIDARG;
        if (FAILED(monitor->set_result)) return monitor->set_result;
        monitor->wallpaper = wallpaper;
        monitor->has_wallpaper = true;
        return monitor->set_result;
    }
    HRESULT STDMETHODCALLTYPE GetWallpaper(LPCWSTR, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMonitorDevicePathAt(UINT index, LPWSTR* id) override {
        std::lock_guard lock(mutex);
        record(L"GetMonitorDevicePathAt " + std::to_wstring(index));
        if (!id) return E_POINTER;
        *id = nullptr;
        // The index runs over the whole list, so detached and gone monitors are still given out by
        // id.
        if (index >= monitors.size()) return E_INVALIDARG;
        const std::wstring& name = monitors[index].id;
        // In bytes, with the terminating null: an id of 4 characters takes (4 + 1) * 2 = 10. The
        // caller frees the copy with CoTaskMemFree.
        const std::size_t size = (name.size() + 1) * sizeof(wchar_t);
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(size));
        if (!*id) return E_OUTOFMEMORY;
        std::memcpy(*id, name.c_str(), size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMonitorDevicePathCount(UINT* count) override {
        std::lock_guard lock(mutex);
        record(L"GetMonitorDevicePathCount");
        if (!count) return E_POINTER;
        *count = static_cast<UINT>(monitors.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMonitorRECT(LPCWSTR id, RECT* rect) override {
        std::lock_guard lock(mutex);
        record(L"GetMonitorRECT " + text(id));
        if (!rect) return E_POINTER;
        *rect = RECT{};
        Monitor* monitor = find_monitor(id);
        if (!monitor || monitor->state == standin_gone) return E_INVALIDARG;
        // S_FALSE passes a SUCCEEDED check, so a caller has to compare with S_OK or notice the
        // rectangle, which stays all zero.
        if (monitor->state == standin_detached) return S_FALSE;
        *rect = monitor->rect;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(COLORREF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPosition(DESKTOP_WALLPAPER_POSITION value) override {
        std::lock_guard lock(mutex);
        record(L"SetPosition " + std::to_wstring(value));
        position = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(DESKTOP_WALLPAPER_POSITION* value) override {
        std::lock_guard lock(mutex);
        record(L"GetPosition");
        if (!value) return E_POINTER;
        *value = static_cast<DESKTOP_WALLPAPER_POSITION>(position);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSlideshow(IShellItemArray*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSlideshow(IShellItemArray**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS, UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AdvanceSlideshow(LPCWSTR, DESKTOP_SLIDESHOW_DIRECTION) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(DESKTOP_SLIDESHOW_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Enable(WINBOOL) override { return E_NOTIMPL; }

private:
    static std::wstring text(LPCWSTR value) { return value ? value : L"(null)"; }
    // Starts at 1 for the creator, who must release that reference.
    std::atomic<ULONG> references_{1};
};

class ClassFactory final : public IClassFactory {
public:
    ClassFactory() { ++objects_alive; }
    ~ClassFactory() { --objects_alive; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new object has 1 reference. If the interface is known, QueryInterface makes it 2 and
        // Release leaves 1 for the caller; if not, Release takes it to 0 and the object deletes
        // itself.
        auto* desktop = new DesktopWallpaper;
        const HRESULT result = desktop->QueryInterface(iid, object);
        desktop->Release();
        return result;
    }
    // Nothing to count, since DllCanUnloadNow refuses to unload in any case.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_DesktopWallpaper)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new ClassFactory;
    const HRESULT result = factory->QueryInterface(iid, object);
    // Drops the creator's reference as CreateInstance does, so an unsupported interface leaves no
    // factory behind.
    factory->Release();
    return result;
}

// The test program holds the library for its whole run.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return S_FALSE;
}

// Does not touch objects_alive: objects still referenced stay counted across a reset.
STANDIN_API void standin_reset(int new_position) {
    std::lock_guard lock(mutex);
    monitors.clear();
    calls.clear();
    position = new_position;
}

STANDIN_API void standin_add_monitor(const wchar_t* id, RECT rect, int state, HRESULT set_result) {
    std::lock_guard lock(mutex);
    // The values follow the member order of Monitor. The id must not be null, because a
    // std::wstring is built from it.
    monitors.push_back({id, rect, state, set_result, L"", false});
}

STANDIN_API int standin_call_count() {
    std::lock_guard lock(mutex);
    return static_cast<int>(calls.size());
}

STANDIN_API const wchar_t* standin_call(int index) {
    std::lock_guard lock(mutex);
    // With two calls recorded, 0 and 1 give a text, while -1 and 2 give null.
    return index >= 0 && index < static_cast<int>(calls.size()) ? calls[index].c_str() : nullptr;
}

STANDIN_API const wchar_t* standin_wallpaper_of(const wchar_t* id) {
    std::lock_guard lock(mutex);
    const Monitor* monitor = find_monitor(id);
    // Null stands for an unknown id as well as for a monitor without a picture.
    return monitor && monitor->has_wallpaper ? monitor->wallpaper.c_str() : nullptr;
}

STANDIN_API int standin_position() {
    std::lock_guard lock(mutex);
    return position;
}

STANDIN_API long standin_objects_alive() {
    return objects_alive;
}
