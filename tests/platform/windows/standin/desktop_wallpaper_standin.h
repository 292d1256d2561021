#pragma once

// A stand-in for the desktop-wallpaper COM object that Explorer serves on Windows, as an
// in-process server for the tests (Wine has no such object): it reports the monitors a test
// gives it and records every call made on it. The test program links it, registers it for the
// class in the registry, and steers it through these functions.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#ifdef ZORV_BUILDING_STANDIN
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __declspec(dllimport)
#endif

// How a monitor the stand-in lists behaves.
enum StandinMonitorState {
    standin_attached,  // on screen: its rectangle is reported (S_OK)
    standin_detached,  // remembered but not attached: GetMonitorRECT answers S_FALSE
    standin_gone,      // listed, then unplugged: every call naming it fails (E_INVALIDARG)
};

// Forgets the monitors and the calls; the object's position becomes `position`
// (a DESKTOP_WALLPAPER_POSITION).
STANDIN_API void standin_reset(int position);
// Adds a monitor, listed after those added before. SetWallpaper on it answers `set_result` when
// it is there (attached or detached).
STANDIN_API void standin_add_monitor(const wchar_t* id, RECT rect, int state, HRESULT set_result);

// The calls made so far, one text each: "SetWallpaper ID PATH", "GetMonitorRECT ID",
// "GetMonitorDevicePathAt INDEX", "SetPosition N", ... Valid until the next reset or call.
STANDIN_API int standin_call_count();
STANDIN_API const wchar_t* standin_call(int index);
// The picture last set on monitor `id`, or null.
STANDIN_API const wchar_t* standin_wallpaper_of(const wchar_t* id);
STANDIN_API int standin_position();
// Objects (class factories included) that their users have not released yet.
STANDIN_API long standin_objects_alive();
