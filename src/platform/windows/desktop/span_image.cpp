#include "platform/windows/com_handles.h"
// After windows.h, which it builds on.
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "imaging/exif_orientation.h"
#include "platform/files.h"
#include "platform/windows/desktop/span_image.h"
#include "platform/windows/windows_text.h"

namespace {

// The imaging component's errors have no text in the system's message table.
std::string describe_imaging_error(HRESULT result) {
    switch (result) {
        case WINCODEC_ERR_COMPONENTNOTFOUND:
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
            return "no decoder on this system reads its format (" + describe_hresult(result) + ")";
        case WINCODEC_ERR_BADHEADER:
        case WINCODEC_ERR_BADIMAGE:
        case WINCODEC_ERR_BADSTREAMDATA:
        case WINCODEC_ERR_FRAMEMISSING:
        case WINCODEC_ERR_STREAMREAD:
            return "the picture is damaged or cut short (" + describe_hresult(result) + ")";
        default:
            return describe_hresult(result);
    }
}

// The desktop as one picture in 24-bit BGR rows (4-byte aligned, as the imaging component
// wants them), all black to begin with.
struct Canvas {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    UINT stride = 0;
    std::vector<BYTE> pixels;
};

// The part of a `width` x `height` picture that, scaled, fills an area of `area_width` x
// `area_height` exactly: as wide or as high as the picture, cut equally from both sides.
WICRect centre_crop(UINT width, UINT height, int area_width, int area_height) {
    auto wide = static_cast<std::uint64_t>(width);
    auto high = static_cast<std::uint64_t>(height);
    std::uint64_t cut_width = wide;
    std::uint64_t cut_height = high;
    // Compares the aspect ratios without rounding: width/height against area_width/area_height.
    if (wide * area_height > high * area_width)
        cut_width =
            std::clamp<std::uint64_t>((high * area_width + area_height / 2) / area_height, 1, wide);
    else
        cut_height =
            std::clamp<std::uint64_t>((wide * area_height + area_width / 2) / area_width, 1, high);
    return {static_cast<INT>((wide - cut_width) / 2), static_cast<INT>((high - cut_height) / 2),
            static_cast<INT>(cut_width), static_cast<INT>(cut_height)};
}

// The EXIF orientation of the picture at `image_path`; upright when it states none or cannot be
// read (the decoder then says what is wrong with the file). The whole file: a WebP keeps its
// EXIF data at the end.
Orientation read_orientation(const std::string& image_path) {
    std::ifstream file(to_fs_path(image_path), std::ios::binary | std::ios::ate);
    std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (size <= 0) return Orientation::upright;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return Orientation::upright;
    return picture_orientation(bytes);
}

// `stored` (24-bit BGR, `width` x `height`) turned upright into a new bitmap. The imaging
// component's flip-rotator would do it on Windows, but Wine's turns nothing (its CopyPixels
// refuses quarter turns and left-right flips), so the pixels are moved here, the same way on
// both.
HRESULT turn_upright(IWICImagingFactory* factory, IWICBitmapSource* stored, UINT width, UINT height,
                     Orientation orientation, ComPtr<IWICBitmap>& shown) {
    const std::uint64_t size = std::uint64_t{width} * height * 3;
    if (size > UINT_MAX) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    std::vector<BYTE> pixels(static_cast<std::size_t>(size));
    HRESULT result = stored->CopyPixels(nullptr, width * 3, static_cast<UINT>(size), pixels.data());
    if (FAILED(result)) return result;
    const bool swapped = swaps_sides(orientation);
    const UINT shown_width = swapped ? height : width;
    const UINT shown_height = swapped ? width : height;
    result = factory->CreateBitmap(shown_width, shown_height, GUID_WICPixelFormat24bppBGR,
                                   WICBitmapCacheOnLoad, shown.put());
    if (FAILED(result)) return result;
    const WICRect all{0, 0, static_cast<INT>(shown_width), static_cast<INT>(shown_height)};
    ComPtr<IWICBitmapLock> lock;
    result = shown->Lock(&all, WICBitmapLockWrite, lock.put());
    UINT stride = 0;
    UINT buffer_size = 0;
    BYTE* buffer = nullptr;
    if (SUCCEEDED(result)) result = lock->GetStride(&stride);
    if (SUCCEEDED(result)) result = lock->GetDataPointer(&buffer_size, &buffer);
    if (FAILED(result)) return result;
    const auto [start, step_x, step_y] =
        walk_stored_pixels(orientation, static_cast<int>(width), static_cast<int>(height));
    for (UINT y = 0; y < shown_height; ++y) {
        BYTE* out = buffer + static_cast<std::size_t>(y) * stride;
        std::ptrdiff_t in = start + static_cast<std::ptrdiff_t>(y) * step_y;
        for (UINT x = 0; x < shown_width; ++x, out += 3, in += step_x)
            std::memcpy(out, &pixels[static_cast<std::size_t>(in) * 3], 3);
    }
    return S_OK;
}

// Paints the picture at `image_path` over `monitor`'s part of the canvas, filled and centred.
Status paint_fill(IWICImagingFactory* factory, const std::string& image_path,
                  const DisplayMonitor& monitor, Canvas& canvas) {
    auto failed = [&](const char* what, HRESULT result) {
        return Status{std::string("cannot ") + what + " the picture " + image_path + ": " +
                      describe_imaging_error(result)};
    };
    ComPtr<IWICBitmapDecoder> decoder;
    HRESULT result =
        factory->CreateDecoderFromFilename(to_wide(image_path).c_str(), nullptr, GENERIC_READ,
                                           WICDecodeMetadataCacheOnDemand, decoder.put());
    if (FAILED(result)) return failed("read", result);
    ComPtr<IWICBitmapFrameDecode> frame;
    result = decoder->GetFrame(0, frame.put());
    if (FAILED(result)) return failed("read", result);
    // Converted first: the scaler does not take every format a decoder gives (palettes, CMYK).
    ComPtr<IWICBitmapSource> converted;
    result = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.get(), converted.put());
    if (FAILED(result)) return failed("convert", result);
    UINT width = 0;
    UINT height = 0;
    result = converted->GetSize(&width, &height);
    if (FAILED(result)) return failed("read", result);
    if (width == 0 || height == 0) return {"the picture " + image_path + " has no pixels"};

    // A phone's portrait photo is stored on its side, with the turn in its EXIF data.
    IWICBitmapSource* source = converted.get();
    ComPtr<IWICBitmap> upright;
    if (Orientation orientation = read_orientation(image_path);
        orientation != Orientation::upright) {
        result = turn_upright(factory, converted.get(), width, height, orientation, upright);
        if (FAILED(result)) return failed("turn upright", result);
        source = upright.get();
        if (swaps_sides(orientation)) std::swap(width, height);
    }

    // Cropped before scaling, so that only the part shown is scaled.
    WICRect crop = centre_crop(width, height, monitor.width, monitor.height);
    ComPtr<IWICBitmapClipper> clipper;
    result = factory->CreateBitmapClipper(clipper.put());
    if (SUCCEEDED(result)) result = clipper->Initialize(source, &crop);
    if (FAILED(result)) return failed("crop", result);
    // Fant averages every source pixel when shrinking, which photographs mostly are here.
    ComPtr<IWICBitmapScaler> scaler;
    result = factory->CreateBitmapScaler(scaler.put());
    if (SUCCEEDED(result))
        result =
            scaler->Initialize(clipper.get(), static_cast<UINT>(monitor.width),
                               static_cast<UINT>(monitor.height), WICBitmapInterpolationModeFant);
    if (FAILED(result)) return failed("scale", result);

    std::size_t offset = static_cast<std::size_t>(monitor.y - canvas.top) * canvas.stride +
                         static_cast<std::size_t>(monitor.x - canvas.left) * 3;
    std::size_t size = static_cast<std::size_t>(monitor.height - 1) * canvas.stride +
                       static_cast<std::size_t>(monitor.width) * 3;
    result = scaler->CopyPixels(nullptr, canvas.stride, static_cast<UINT>(size),
                                canvas.pixels.data() + offset);
    if (FAILED(result)) return failed("decode", result);
    return {};
}

// The canvas as JPEG file contents, in `bytes`.
Status encode_jpeg(IWICImagingFactory* factory, const Canvas& canvas, std::string& bytes) {
    auto failed = [](const char* what, HRESULT result) {
        return Status{std::string("cannot ") + what +
                      " the whole-desktop picture: " + describe_imaging_error(result)};
    };
    ComPtr<IStream> stream;
    HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    if (FAILED(result)) return failed("make room for", result);
    ComPtr<IWICBitmapEncoder> encoder;
    result = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put());
    if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), options.put());
    if (FAILED(result)) return failed("encode", result);

    // The desktop copies it once more into a picture of its own: little more to lose here.
    PROPBAG2 quality_option{};
    quality_option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT quality{};
    quality.vt = VT_R4;
    quality.fltVal = 0.95f;
    result = options->Write(1, &quality_option, &quality);
    if (SUCCEEDED(result)) result = frame->Initialize(options.get());
    if (SUCCEEDED(result))
        result = frame->SetSize(static_cast<UINT>(canvas.width), static_cast<UINT>(canvas.height));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
    if (SUCCEEDED(result) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(result))
        result = frame->WritePixels(static_cast<UINT>(canvas.height), canvas.stride,
                                    static_cast<UINT>(canvas.pixels.size()),
                                    const_cast<BYTE*>(canvas.pixels.data()));
    if (SUCCEEDED(result)) result = frame->Commit();
    if (SUCCEEDED(result)) result = encoder->Commit();
    if (FAILED(result)) return failed("encode", result);

    STATSTG written{};
    result = stream->Stat(&written, STATFLAG_NONAME);
    HGLOBAL memory = nullptr;
    if (SUCCEEDED(result)) result = GetHGlobalFromStream(stream.get(), &memory);
    if (FAILED(result)) return failed("encode", result);
    const void* data = GlobalLock(memory);
    if (!data)
        return {"cannot read the encoded whole-desktop picture: " +
                describe_win32_error(GetLastError())};
    bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(written.cbSize.QuadPart));
    GlobalUnlock(memory);
    return {};
}

}  // namespace

std::wstring span_image_path(const std::wstring& first_full_path) {
    std::size_t folder_end = first_full_path.find_last_of(L"\\/");
    std::wstring folder =
        folder_end == std::wstring::npos ? L"" : first_full_path.substr(0, folder_end + 1);
    return folder + L"daily_wallpaper_changer_span.jpg";
}

Status compose_span_image(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors,
                          const std::string& output_path) {
    if (image_paths.empty()) return {"no picture to lay out over the desktop"};
    auto shows = [](const DisplayMonitor& monitor) {
        return monitor.width > 0 && monitor.height > 0;
    };
    if (std::none_of(monitors.begin(), monitors.end(), shows))
        return {"no monitor to lay the pictures out on"};

    Canvas canvas;
    canvas.left = canvas.top = INT_MAX;
    int right = INT_MIN;
    int bottom = INT_MIN;
    for (const DisplayMonitor& monitor : monitors) {
        if (!shows(monitor)) continue;
        canvas.left = std::min(canvas.left, monitor.x);
        canvas.top = std::min(canvas.top, monitor.y);
        right = std::max(right, monitor.x + monitor.width);
        bottom = std::max(bottom, monitor.y + monitor.height);
    }
    canvas.width = right - canvas.left;
    canvas.height = bottom - canvas.top;
    canvas.stride = (static_cast<UINT>(canvas.width) * 3 + 3) & ~3u;
    // JPEG's limit on a side, and one buffer that the imaging component can measure in a UINT.
    constexpr int largest_jpeg_side = 65500;
    if (canvas.width > largest_jpeg_side || canvas.height > largest_jpeg_side ||
        static_cast<std::uint64_t>(canvas.stride) * canvas.height > UINT_MAX)
        return {"the desktop is too large for one picture: " + std::to_string(canvas.width) + "x" +
                std::to_string(canvas.height)};
    canvas.pixels.assign(static_cast<std::size_t>(canvas.stride) * canvas.height, 0);

    ComApartment apartment;
    if (!apartment.usable())
        return {"cannot initialise COM: " + describe_hresult(apartment.result())};
    ComPtr<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.put_void());
    if (FAILED(result))
        return {"cannot start the Windows Imaging Component: " + describe_hresult(result)};

    // Monitor i keeps picture i even when one before it has no size.
    for (std::size_t index = 0; index < monitors.size(); ++index) {
        if (!shows(monitors[index])) continue;
        const std::string& image_path = image_paths[index % image_paths.size()];
        if (Status painted = paint_fill(factory.get(), image_path, monitors[index], canvas);
            !painted.ok())
            return painted;
    }
    std::string bytes;
    if (Status encoded = encode_jpeg(factory.get(), canvas, bytes); !encoded.ok()) return encoded;
    // A scratch file, made again from the pictures whenever it is needed.
    return replace_file_atomically(output_path, bytes, Durability::unflushed);
}
