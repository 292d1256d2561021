#include "wallpaper_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/wallpaper.h"
#include "platform/windows/desktop/span_image.h"

namespace {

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

}  // namespace
