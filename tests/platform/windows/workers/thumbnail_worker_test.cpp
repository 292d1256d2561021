// load_thumbnails on Windows against the real zorv-decode beside the tests: thumbnails made with
// the imaging component, kept in the cache under their name with the text chunks that name
// their picture, read back from there; none, with a reason, for a broken or missing picture.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <wincodec.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/png_text.h"
#include "platform/files.h"
#include "platform/thumbnail_worker.h"
#include "platform/windows/com_handles.h"

namespace {

namespace fs = std::filesystem;
using testing::IsSupersetOf;

constexpr std::uint32_t red = 0xff0000, blue = 0x0000ff;

// A `width` x `height` picture all of `rgb` (0xRRGGBB), as a file of the imaging component's
// `container` format (PNG or JPEG); empty when it cannot encode one.
std::string solid_picture(const GUID& container, UINT width, UINT height, std::uint32_t rgb) {
    const UINT stride = width * 3;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = rgb & 0xff;
        pixels[i + 1] = (rgb >> 8) & 0xff;
        pixels[i + 2] = (rgb >> 16) & 0xff;
    }
    ComApartment apartment;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> out;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    STATSTG written{};
    HGLOBAL memory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void())) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, out.put())) ||
        FAILED(factory->CreateEncoder(container, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(out.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.put(), options.put())) ||
        FAILED(frame->Initialize(options.get())) || FAILED(frame->SetSize(width, height)) ||
        FAILED(frame->SetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) ||
        FAILED(
            frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()) ||
        FAILED(out->Stat(&written, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(out.get(), &memory)))
        return {};
    std::string bytes(static_cast<const char*>(GlobalLock(memory)),
                      static_cast<std::size_t>(written.cbSize.QuadPart));
    GlobalUnlock(memory);
    return bytes;
}

// The picture's modification time in whole seconds since 1970, as Windows keeps it.
std::int64_t mtime_of(const fs::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    return static_cast<std::int64_t>((ticks - 116444736000000000ull) / 10000000ull);
}

// The thumbnail's colour in its middle, each channel rounded to 0 or 255 (JPEG and scaling
// blur the exact values).
std::uint32_t centre(const Thumbnail& thumbnail) {
    const std::uint32_t pixel = thumbnail.pixels.at(
        static_cast<std::size_t>(thumbnail.height / 2) * thumbnail.width + thumbnail.width / 2);
    std::uint32_t colour = 0;
    for (int shift : {16, 8, 0})
        if (((pixel >> shift) & 0xff) >= 128) colour |= 0xffu << shift;
    return colour;
}

// A percent-encoded file URI, as the cache spells it.
std::string uri_of(const fs::path& file) {
    std::string uri = "file:///";
    for (char c : from_fs_path(file.generic_wstring())) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("/:-._~").find(c) != std::string_view::npos) {
            uri += c;
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            uri += '%';
            uri += digits[byte >> 4];
            uri += digits[byte & 0xf];
        }
    }
    return uri;
}

class ThumbnailWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ =
            fs::path(temp) / (L"zorv-thumbnails-test-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(folder_ / L"pictures");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ThumbnailJob write(const wchar_t* name, const std::string& bytes, const char* cache_name) {
        const fs::path file = folder_ / L"pictures" / name;
        if (!bytes.empty()) std::ofstream(file, std::ios::binary) << bytes;
        return {from_fs_path(file), uri_of(file), cache_name};
    }
    // Not made beforehand: load_thumbnails makes it, and the folder it is in.
    fs::path cache_root() const { return folder_ / L"cache" / L"thumbnails"; }
    fs::path folder_;
};

TEST_F(ThumbnailWorkerTest, MakesKeepsAndReadsBackThumbnailsAndNoneForBrokenPictures) {
    const std::string png = solid_picture(GUID_ContainerFormatPng, 1000, 500, red);
    const std::string jpeg = solid_picture(GUID_ContainerFormatJpeg, 120, 90, blue);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    const std::vector<ThumbnailJob> jobs{
        write(L"wide r\u00f6t.png", png, "wide.png"),
        write(L"small.jpg", jpeg, "small.png"),
        write(L"corrupt.jpg", "\xff\xd8\xff\xe0 not a picture at all", "corrupt.png"),
        write(L"missing.png", "", "missing.png"),
    };
    const struct {
        int width, height;
        std::uint32_t colour;
    } expected[] = {{256, 128, red}, {120, 90, blue}};  // fitted, and never enlarged
    const fs::path large = cache_root() / L"large";

    std::vector<Thumbnail> made = load_thumbnails(jobs, from_fs_path(cache_root()));
    ASSERT_EQ(made.size(), jobs.size());
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(jobs[i].picture);
        ASSERT_EQ(made[i].source, Thumbnail::Source::made) << made[i].error;
        EXPECT_EQ(made[i].width, expected[i].width);
        EXPECT_EQ(made[i].height, expected[i].height);
        ASSERT_EQ(made[i].pixels.size(), std::size_t(made[i].width) * made[i].height);
        EXPECT_EQ(centre(made[i]), expected[i].colour);

        // Kept as a PNG file that names its picture as it is now.
        std::ifstream kept(large / jobs[i].cache_name, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(kept), {}};
        const auto texts =
            read_png_texts({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(texts) << "no PNG file kept as " << jobs[i].cache_name;
        const fs::path picture = to_fs_path(jobs[i].picture);
        const std::vector<PngText> naming{{"Thumb::URI", jobs[i].uri},
                                          {"Thumb::MTime", std::to_string(mtime_of(picture))},
                                          {"Thumb::Size", std::to_string(fs::file_size(picture))},
                                          {"Software", thumbnail_software}};
        EXPECT_THAT(*texts, IsSupersetOf(naming));
    }
    for (std::size_t i = 2; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].picture);
        EXPECT_EQ(made[i].source, Thumbnail::Source::none);
        EXPECT_FALSE(made[i].error.empty());
        EXPECT_TRUE(made[i].pixels.empty());
    }
    EXPECT_EQ(made[3].error, "the picture is gone");
    // Only the finished files: nothing for the broken pictures, no partial file left.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(large))
        names.insert(from_fs_path(entry.path().filename()));
    EXPECT_EQ(names, (std::set<std::string>{"small.png", "wide.png"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_root()), {}), 1);

    std::vector<Thumbnail> again = load_thumbnails(jobs, from_fs_path(cache_root()));
    ASSERT_EQ(again.size(), jobs.size());
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(jobs[i].picture);
        EXPECT_EQ(again[i].source, Thumbnail::Source::cache) << again[i].error;
        EXPECT_EQ(again[i].width, made[i].width);
        EXPECT_EQ(again[i].height, made[i].height);
        EXPECT_TRUE(again[i].pixels == made[i].pixels) << "not the pixels made";
    }
    EXPECT_EQ(again[2].source, Thumbnail::Source::none);
    EXPECT_EQ(again[3].source, Thumbnail::Source::none);

    // The JPEG changed since: its kept thumbnail no longer names it, and the new one takes its
    // place (a rename over an existing file, which Windows does only when asked to).
    const std::span<const ThumbnailJob> small(&jobs[1], 1);
    const fs::path picture = to_fs_path(small[0].picture);
    write(L"small.jpg", solid_picture(GUID_ContainerFormatJpeg, 90, 120, red), "small.png");
    fs::last_write_time(picture, fs::last_write_time(picture) + std::chrono::seconds(5));
    for (Thumbnail::Source source : {Thumbnail::Source::made, Thumbnail::Source::cache}) {
        std::vector<Thumbnail> changed = load_thumbnails(small, from_fs_path(cache_root()));
        ASSERT_EQ(changed[0].source, source) << changed[0].error;
        EXPECT_EQ(changed[0].width, 90);
        EXPECT_EQ(changed[0].height, 120);
        EXPECT_EQ(centre(changed[0]), red);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(large), {}), 2);
}

}  // namespace
