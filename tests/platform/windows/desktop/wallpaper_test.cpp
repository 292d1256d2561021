#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shobjidl.h>
#include <wincodec.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

#include "platform/display_changes.h"
#include "platform/files.h"
#include "platform/wallpaper.h"
#include "platform/windows/com_handles.h"
#include "platform/windows/desktop/span_image.h"
#include "platform/windows/windows_text.h"
#include "support/console_capture.h"
#include "support/gate.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// A 1x1 24-bit bitmap, so that a desktop that does load the picture finds a real one.
// clang-format off
const unsigned char one_pixel_bmp[] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header: size, pixel offset
    40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,     // info header: 1x1, 1 plane, 24 bits
    0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x30, 0x80, 0xE0, 0,                                  // one pixel and its row padding
};
// clang-format on

std::wstring desktop_in_registry(const wchar_t* name) {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", name, RRF_RT_REG_SZ,
                                  nullptr, value, &size);
    return status == ERROR_SUCCESS ? value : L"<" + std::to_wstring(status) + L">";
}

std::wstring wallpaper_in_registry() {
    return desktop_in_registry(L"Wallpaper");
}

struct Rgb {
    unsigned char red, green, blue;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

// A 24-bit bitmap whose pixel (x, y), counted from the top left, is colour(x, y).
std::string bitmap(int width, int height, const std::function<Rgb(int, int)>& colour) {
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

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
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

std::optional<Decoded> decode(const fs::path& path) {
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

// `bmp` as a JPEG from the imaging component's encoder, with an EXIF segment stating
// `orientation` right after the start of the file, little-endian as phones write it.
std::string photo_with_orientation(const std::string& bmp, int orientation) {
    ComApartment apartment;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> in, out;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> encoded;
    ComPtr<IPropertyBag2> options;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    STATSTG written{};
    HGLOBAL memory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void())) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, in.put())) ||
        FAILED(in->Write(bmp.data(), static_cast<ULONG>(bmp.size()), nullptr)) ||
        FAILED(in->Seek({}, STREAM_SEEK_SET, nullptr)) ||
        FAILED(factory->CreateDecoderFromStream(in.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&width, &height)) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, out.put())) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(out.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(encoded.put(), options.put())) ||
        FAILED(encoded->Initialize(options.get())) || FAILED(encoded->SetSize(width, height)) ||
        FAILED(encoded->SetPixelFormat(&format)) ||
        FAILED(encoded->WriteSource(frame.get(), nullptr)) || FAILED(encoded->Commit()) ||
        FAILED(encoder->Commit()) || FAILED(out->Stat(&written, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(out.get(), &memory)))
        return {};
    std::string jpeg(static_cast<const char*>(GlobalLock(memory)),
                     static_cast<size_t>(written.cbSize.QuadPart));
    GlobalUnlock(memory);
    // "Exif\0\0", then a TIFF block: IFD0 at 8 with one entry, the orientation (a SHORT).
    std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif += static_cast<char>(orientation);
    exif += std::string(7, '\0');  // the rest of the value, and no next directory
    std::string segment = "\xff\xe1";
    segment += static_cast<char>((exif.size() + 2) >> 8);
    segment += static_cast<char>((exif.size() + 2) & 0xff);
    return jpeg.substr(0, 2) + segment + exif + jpeg.substr(2);
}

// Whether this system serves the desktop-wallpaper object (Windows) or not (Wine).
bool desktop_wallpaper_available() {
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

TEST_F(WallpaperTest, FallbackSetsFullPathInRegistryOnEveryCall) {
    if (desktop_wallpaper_available())
        GTEST_SKIP() << "the desktop-wallpaper object works here; the fallback does not run";

    const struct {
        std::string applied;
        fs::path expected;
    } calls[] = {
        {"first.bmp", folder_ / L"first.bmp"},  // relative: made absolute
        {from_fs_path(folder_ / L"second \u00e9.bmp"), folder_ / L"second \u00e9.bmp"},
        {"first.bmp", folder_ / L"first.bmp"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.applied);
        ConsoleCapture console;
        Status status = apply_wallpaper(call.applied);
        EXPECT_TRUE(status.ok()) << status.error;
        EXPECT_THAT(
            console.lines(),
            testing::ElementsAre("COM Multi-monitor failed: Class not registered (0x80040154). "
                                 "Using fallback."));
        EXPECT_EQ(wallpaper_in_registry(), call.expected.wstring());
    }
}

// Windows tells every top-level window when the monitors change; the picture is then set again
// only while the desktop still shows ours.
TEST_F(WallpaperTest, ADisplayChangeIsHeardAndOnlyOurWallpaperIsSetAgain) {
    std::atomic<int> changes{0};
    {
        DisplayChangeWatcher watcher([&] { ++changes; });
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                            SMTO_ABORTIFHUNG, 5000, &ignored);
        EXPECT_TRUE(wait_until([&] { return changes > 0; }));
    }
    const int heard = changes;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_EQ(changes, heard) << "a watcher that has gone still called";

    ASSERT_TRUE(apply_wallpaper("first.bmp").ok());
    Status status;
    const std::string other[] = {from_fs_path(folder_ / L"second \u00e9.bmp")};
    EXPECT_FALSE(repaint_wallpaper(other, status));
    const std::string ours[] = {"first.bmp"};
    EXPECT_TRUE(repaint_wallpaper(ours, status));
    EXPECT_TRUE(status.ok()) << status.error;
}

// A repaint waits behind a change under way (a download can take a minute). Meanwhile the
// watcher's window still answers at once, since a broadcast waits for every top-level window,
// and the changes heard meanwhile make a single repaint afterwards.
TEST(DisplayChangeWatcher, AnswersAtOnceWhileARepaintWaitsAndMergesABurst) {
    Gate repaint;
    std::atomic<int> calls{0};
    auto send_change = [](HWND window) {
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                                   SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, 2000, &ignored) != 0;
    };
    {
        DisplayChangeWatcher watcher([&] {
            ++calls;
            repaint.pass();
        });
        // Opened before the watcher goes, whatever failed, so that it never waits for it.
        struct OpenOnExit {
            Gate& gate;
            ~OpenOnExit() { gate.open(); }
        } open_on_exit{repaint};
        HWND window = FindWindowW(L"ZorvDisplayChangeWatcher", nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(send_change(window));
        ASSERT_TRUE(repaint.wait_for_arrivals(1)) << "the change was not followed by a call";

        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(send_change(window)) << "change " << i << " waited for the repaint";
        const ULONGLONG started = GetTickCount64();
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800),
                            SMTO_ABORTIFHUNG, 5000, &ignored);
        EXPECT_LT(GetTickCount64() - started, 2000u) << "the broadcast waited for the repaint";
        EXPECT_EQ(calls, 1);

        repaint.open();
        EXPECT_TRUE(wait_until([&] { return calls == 2; }));
    }
    EXPECT_EQ(calls, 2) << "the changes heard during the repaint made more than one";
}

// CoInitializeEx(multithreaded) tells a thread's COM state without changing it: S_OK when COM
// is not initialised, S_FALSE when it is multithreaded, RPC_E_CHANGED_MODE when single-threaded.
HRESULT probe_com_state() {
    HRESULT state = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(state)) CoUninitialize();
    return state;
}

TEST_F(WallpaperTest, LeavesTheCallersComStateAsItFoundIt) {
    const struct {
        const char* caller;
        int initialisations;
        DWORD model;
        HRESULT state_after_apply;
    } cases[] = {
        {"without COM", 0, COINIT_APARTMENTTHREADED, S_OK},
        // CoInitialize answers S_FALSE and its reference must be given back.
        {"single-threaded", 1, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
        {"single-threaded twice", 2, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
        // CoInitialize answers RPC_E_CHANGED_MODE: applies all the same, uninitialises nothing.
        {"multithreaded", 1, COINIT_MULTITHREADED, S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        Status status{"not run"};
        HRESULT after_apply = E_UNEXPECTED;
        HRESULT after_caller_uninitialised = E_UNEXPECTED;
        std::thread caller([&] {
            for (int i = 0; i < c.initialisations; ++i) (void)CoInitializeEx(nullptr, c.model);
            {
                ConsoleCapture console;
                status = apply_wallpaper("first.bmp");
            }
            after_apply = probe_com_state();
            for (int i = 0; i < c.initialisations; ++i) CoUninitialize();
            after_caller_uninitialised = probe_com_state();
        });
        caller.join();
        EXPECT_TRUE(status.ok()) << status.error;
        EXPECT_EQ(after_apply, c.state_after_apply);
        EXPECT_EQ(after_caller_uninitialised, S_OK);
    }
}

TEST_F(WallpaperTest, UnresolvablePathFailsWithoutTouchingTheRegistry) {
    std::wstring before = wallpaper_in_registry();
    ConsoleCapture console;
    Status status = apply_wallpaper("");
    EXPECT_FALSE(status.ok());
    EXPECT_THAT(console.lines(), testing::IsEmpty());
    EXPECT_EQ(wallpaper_in_registry(), before);
}

TEST(MonitorListTest, ListsMonitorsThatCoverTheVirtualScreen) {
    std::vector<DisplayMonitor> monitors = list_monitors();
    ASSERT_FALSE(monitors.empty());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const DisplayMonitor& monitor : monitors) {
        SCOPED_TRACE(monitor.name);
        EXPECT_FALSE(monitor.name.empty());
        EXPECT_GT(monitor.width, 0);
        EXPECT_GT(monitor.height, 0);
        left = std::min(left, monitor.x);
        top = std::min(top, monitor.y);
        right = std::max(right, monitor.x + monitor.width);
        bottom = std::max(bottom, monitor.y + monitor.height);
    }
    EXPECT_EQ(left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(right - left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(bottom - top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
}

// Pictures whose edges are green where filling a monitor must crop them: a landscape picture
// with green top and bottom rows, a portrait one with green left and right columns.
class SpanImageTest : public WallpaperTest {
protected:
    void SetUp() override {
        WallpaperTest::SetUp();
        write_file(landscape_,
                   bitmap(40, 30, [](int, int y) { return y < 5 || y >= 25 ? kGreen : kRed; }));
        write_file(portrait_,
                   bitmap(30, 40, [](int x, int) { return x < 5 || x >= 25 ? kGreen : kBlue; }));
    }

    fs::path landscape_ = fs::path(L"landscape.bmp");
    fs::path portrait_ = fs::path(L"portrait \u00e9.bmp");
    fs::path output_ = fs::path(L"span \u00e9.jpg");
};

TEST_F(SpanImageTest, FillsEachMonitorWithItsPictureAndLeavesTheRestBlack) {
    const std::string pictures[] = {from_fs_path(landscape_), from_fs_path(portrait_)};
    const DisplayMonitor monitors[] = {
        {"A", 0, 0, 200, 100},     // 2:1, the landscape picture's middle 20 rows
        {"B", 200, -20, 80, 160},  // 1:2, the portrait picture's middle 20 columns
        {"C", -60, 100, 60, 40},   // the landscape picture again
    };
    Status status = compose_span_image(pictures, monitors, from_fs_path(output_));
    ASSERT_TRUE(status.ok()) << status.error;

    std::optional<Decoded> span = decode(output_);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->width, 340u);   // -60 to 280
    EXPECT_EQ(span->height, 160u);  // -20 to 140
    const struct {
        const char* place;
        int x, y;  // on the desktop
        const char* colour;
    } points[] = {
        {"A's centre", 100, 50, "red"},
        {"A's top, green when stretched or cropped off-centre", 100, 4, "red"},
        {"A's bottom", 100, 95, "red"},
        {"B's centre", 240, 60, "blue"},
        {"B's left edge", 203, 60, "blue"},
        {"B's right edge", 276, 60, "blue"},
        {"C's centre", -30, 120, "red"},
        {"left of A, above C", -30, 40, "black"},
        {"above A", 100, -10, "black"},
        {"below A", 100, 130, "black"},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.place);
        EXPECT_EQ(span->colour_at(point.x + 60, point.y + 20), point.colour);
    }
}

TEST_F(SpanImageTest, TurnsAPhotoUprightAsItsExifSays) {
    // Stored 48x32 in four colours; the monitor has the shape of the picture shown upright, so
    // nothing is cropped and the corners hold the colours as the EXIF table says.
    const std::string stored = bitmap(48, 32, [](int x, int y) {
        return y < 16 ? (x < 24 ? kRed : kGreen) : (x < 24 ? kBlue : kBlack);
    });
    const char* const shown[8][4] = {
        {"red", "green", "blue", "black"},  // 1: as stored
        {"green", "red", "black", "blue"},  // 2: mirrored
        {"black", "blue", "green", "red"},  // 3: half a turn
        {"blue", "black", "red", "green"},  // 4: flipped
        {"red", "blue", "green", "black"},  // 5: transposed
        {"blue", "red", "black", "green"},  // 6: a quarter turn clockwise
        {"black", "green", "blue", "red"},  // 7: transversed
        {"green", "black", "red", "blue"},  // 8: a quarter turn anticlockwise
    };
    const fs::path photo = fs::path(L"phone.jpg");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        std::string jpeg = photo_with_orientation(stored, orientation);
        ASSERT_FALSE(jpeg.empty());
        write_file(photo, jpeg);
        const bool turned = orientation >= 5;
        const int width = turned ? 64 : 96, height = turned ? 96 : 64;
        const DisplayMonitor monitor{"A", 0, 0, width, height};
        const std::string pictures[] = {from_fs_path(photo)};
        Status status = compose_span_image(pictures, {&monitor, 1}, from_fs_path(output_));
        ASSERT_TRUE(status.ok()) << status.error;
        std::optional<Decoded> span = decode(output_);
        ASSERT_TRUE(span);
        ASSERT_EQ(span->width, static_cast<UINT>(width));
        ASSERT_EQ(span->height, static_cast<UINT>(height));
        const int inset = 6;
        EXPECT_EQ(span->colour_at(inset, inset), shown[orientation - 1][0]);
        EXPECT_EQ(span->colour_at(width - 1 - inset, inset), shown[orientation - 1][1]);
        EXPECT_EQ(span->colour_at(inset, height - 1 - inset), shown[orientation - 1][2]);
        EXPECT_EQ(span->colour_at(width - 1 - inset, height - 1 - inset),
                  shown[orientation - 1][3]);
    }
}

TEST_F(SpanImageTest, FailsNamingWhatFailedAndLeavesTheOutputAsItWas) {
    write_file(L"broken.jpg", "\xff\xd8 not a picture at all");
    write_file(output_, "previous");
    const DisplayMonitor monitors[] = {{"A", 0, 0, 64, 48}, {"B", 64, 0, 64, 48}};
    const struct {
        const char* what;
        std::string second_picture;
        std::string output;
        std::string named;
    } cases[] = {
        {"undecodable picture", "broken.jpg", from_fs_path(output_), "broken.jpg"},
        {"missing picture", "missing.bmp", from_fs_path(output_), "missing.bmp"},
        {"output folder missing", from_fs_path(portrait_), "no such folder\\span.jpg",
         "no such folder\\span.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pictures[] = {from_fs_path(landscape_), c.second_picture};
        Status status = compose_span_image(pictures, monitors, c.output);
        EXPECT_THAT(status.error, testing::HasSubstr(c.named));
        EXPECT_EQ(read_file(output_), "previous");
        // The fixture's two pictures and this test's four files: no temporary file left over.
        EXPECT_THAT(std::vector(fs::directory_iterator(folder_), fs::directory_iterator()),
                    testing::SizeIs(6));
    }
}

TEST_F(WallpaperTest, SeveralPicturesWithoutPerMonitorPicturesSpanOneComposedPicture) {
    if (desktop_wallpaper_available())
        GTEST_SKIP() << "the desktop-wallpaper object works here; the fallback does not run";
    const std::string pictures[] = {"first.bmp", from_fs_path(folder_ / L"second \u00e9.bmp")};
    const fs::path span_path = folder_ / L"daily_wallpaper_changer_span.jpg";
    {
        ConsoleCapture console;
        Status status = apply_wallpapers(pictures);
        ASSERT_TRUE(status.ok()) << status.error;
        EXPECT_THAT(
            console.lines(),
            testing::ElementsAre("COM Multi-monitor failed: Class not registered (0x80040154). "
                                 "Using fallback."));
    }
    EXPECT_EQ(desktop_in_registry(L"WallpaperStyle"), L"22");
    EXPECT_EQ(desktop_in_registry(L"TileWallpaper"), L"0");
    EXPECT_EQ(wallpaper_in_registry(), span_path.wstring());
    std::optional<Decoded> span = decode(span_path);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->width, static_cast<UINT>(GetSystemMetrics(SM_CXVIRTUALSCREEN)));
    EXPECT_EQ(span->height, static_cast<UINT>(GetSystemMetrics(SM_CYVIRTUALSCREEN)));

    // The whole-desktop picture counts as ours when the monitors change.
    Status status;
    {
        ConsoleCapture console;
        EXPECT_TRUE(repaint_wallpaper(pictures, status));
    }
    EXPECT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(wallpaper_in_registry(), span_path.wstring());

    // One picture again: whole on each monitor, not spread across them.
    {
        ConsoleCapture console;
        status = apply_wallpaper("first.bmp");
    }
    EXPECT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(desktop_in_registry(L"WallpaperStyle"), L"10");
    EXPECT_EQ(desktop_in_registry(L"TileWallpaper"), L"0");
    EXPECT_EQ(wallpaper_in_registry(), (folder_ / L"first.bmp").wstring());
}

TEST_F(WallpaperTest, ABadPictureFailsNamingItAndLeavesTheWallpaperAsItWas) {
    if (desktop_wallpaper_available())
        GTEST_SKIP() << "the desktop-wallpaper object works here; the fallback does not run";
    write_file(folder_ / L"broken.jpg", "\xff\xd8 not a picture at all");
    const std::wstring wallpaper = wallpaper_in_registry();
    const std::wstring style = desktop_in_registry(L"WallpaperStyle");
    const std::string pictures[] = {"broken.jpg", "first.bmp"};
    ConsoleCapture console;
    Status status = apply_wallpapers(pictures);
    EXPECT_THAT(status.error, testing::HasSubstr("broken.jpg"));
    EXPECT_EQ(wallpaper_in_registry(), wallpaper);
    EXPECT_EQ(desktop_in_registry(L"WallpaperStyle"), style);
    EXPECT_FALSE(fs::exists(folder_ / L"daily_wallpaper_changer_span.jpg"));
}

}  // namespace
