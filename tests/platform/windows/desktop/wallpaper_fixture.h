// What the Windows desktop tests share: test pictures, the picture the imaging component reads
// back, the desktop's registry values, and a fixture with two pictures in a fresh folder. Not in
// an anonymous namespace: the fixture is one type for every test file that uses it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shobjidl.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/com_handles.h"

namespace fs = std::filesystem;

// A 1x1 24-bit bitmap, so that a desktop that does load the picture finds a real one.
// clang-format off
inline constexpr unsigned char one_pixel_bmp[] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header: size, pixel offset
    40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,     // info header: 1x1, 1 plane, 24 bits
    0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x30, 0x80, 0xE0, 0,                                  // one pixel and its row padding
};
// clang-format on

inline std::wstring desktop_in_registry(const wchar_t* name) {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", name, RRF_RT_REG_SZ,
                                  nullptr, value, &size);
    return status == ERROR_SUCCESS ? value : L"<" + std::to_wstring(status) + L">";
}

inline std::wstring wallpaper_in_registry() {
    return desktop_in_registry(L"Wallpaper");
}

struct Rgb {
    unsigned char red, green, blue;
};
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

// A 24-bit bitmap whose pixel (x, y), counted from the top left, is colour(x, y).
inline std::string bitmap(int width, int height, const std::function<Rgb(int, int)>& colour) {
    const int stride = (width * 3 + 3) & ~3;
    std::string bytes(54 + static_cast<size_t>(stride) * height, '\0');
    auto put = [&](size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<std::uint32_t>(bytes.size()), 4);
    put(10, 54, 4);  // where the pixels start
    put(14, 40, 4);  // the info header's size
    put(18, width, 4);
    put(22, height, 4);  // positive: rows from the bottom up
    put(26, 1, 2);       // planes
    put(28, 24, 2);      // bits per pixel
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb pixel = colour(x, y);
            size_t at = 54 + static_cast<size_t>(height - 1 - y) * stride + x * 3;
            bytes[at] = static_cast<char>(pixel.blue);
            bytes[at + 1] = static_cast<char>(pixel.green);
            bytes[at + 2] = static_cast<char>(pixel.red);
        }
    return bytes;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A picture as the Windows Imaging Component decodes it, in 24-bit BGR rows.
struct Decoded {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> pixels;

    // Which of black, red, green and blue the pixel is nearest to: JPEG shifts colours a little.
    std::string colour_at(int x, int y) const {
        const BYTE* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        const struct {
            const char* name;
            Rgb colour;
        } named[] = {{"black", kBlack}, {"red", kRed}, {"green", kGreen}, {"blue", kBlue}};
        const char* nearest = "";
        int best = INT_MAX;
        for (const auto& candidate : named) {
            int distance = 0;
            for (auto [have, want] : {std::pair{pixel[2], candidate.colour.red},
                                      std::pair{pixel[1], candidate.colour.green},
                                      std::pair{pixel[0], candidate.colour.blue}})
                distance += (have - want) * (have - want);
            if (distance < best) {
                best = distance;
                nearest = candidate.name;
            }
        }
        return nearest;
    }
};

inline std::optional<Decoded> decode(const fs::path& path) {
    ComApartment apartment;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    Decoded picture;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void())) ||
        FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.get(), converted.put())) ||
        FAILED(converted->GetSize(&picture.width, &picture.height)))
        return std::nullopt;
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    if (FAILED(converted->CopyPixels(nullptr, picture.width * 3,
                                     static_cast<UINT>(picture.pixels.size()),
                                     picture.pixels.data())))
        return std::nullopt;
    return picture;
}

// Whether this system serves the desktop-wallpaper object (Windows) or not (Wine).
inline bool desktop_wallpaper_available() {
    bool available = false;
    std::thread probe([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        IDesktopWallpaper* desktop = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER,
                                       IID_IDesktopWallpaper,
                                       reinterpret_cast<void**>(&desktop)))) {
            available = true;
            desktop->Release();
        }
        CoUninitialize();
    });
    probe.join();
    return available;
}

// Two pictures in a fresh folder with a non-ASCII name; the working folder is that folder, so
// that relative names can be applied.
class WallpaperTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  (L"zorv wallpaper J\u00f6rg " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const wchar_t* name : {L"first.bmp", L"second \u00e9.bmp"})
            std::ofstream(folder_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(one_pixel_bmp), sizeof one_pixel_bmp);
        previous_folder_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        fs::current_path(previous_folder_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    fs::path previous_folder_;
};
