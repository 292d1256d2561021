/*
 * Decodes picture files held in memory through the Windows Imaging Component and turns them into a
 * desktop-wide JPEG, a thumbnail or a verdict on whether they can be read. Each of these goes
 * through open_picture for 24-bit BGR pixels, then through turn_upright when the orientation found
 * in the file asks for it, and only then crops, scales or encodes. Helpers pass HRESULTs up until
 * a caller words them as a Status. The functions that create the imaging factory need COM
 * initialised on the calling thread. Reading and writing whole files by handle stands apart from
 * the decoding.
 */
#include "platform/windows/com_handles.h"
// After windows.h, which it builds on.
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/exif_orientation.h"
#include "platform/windows/windows_text.h"
#include "workers/decode/windows/wic_pictures.h"

namespace {

// The imaging component's errors have no text in the system's message table.
std::string describe_imaging_error(HRESULT result) {
    // The first two groups tell a format nothing here can read from a file that is broken; both
    // keep the code in brackets so that the exact cause is not lost.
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
    // Desktop coordinates of the canvas's first pixel. They are negative when a monitor lies left
    // of or above the desktop's origin, so paint_fill subtracts them to get a place in the buffer.
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    // Bytes from one row to the next, padding included: a width of 1366 takes 4098 bytes of pixels
    // and a stride of 4100.
    UINT stride = 0;
    std::vector<BYTE> pixels;
};

// The part of a `width` x `height` picture that, scaled, fills an area of `area_width` x
// `area_height` exactly: as wide or as high as the picture, cut equally from both sides.
WICRect centre_crop(UINT width, UINT height, int area_width, int area_height) {
    // In 64 bits the products below cannot overflow. Both area sides must be above zero, since
    // they are divided by. For 4000x3000 on a 1920x1080 area, 4320000 is not above 5760000, so the
    // full width stays and the height becomes 2250, starting at row 375.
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
    // When an odd number of pixels is cut, the division rounds down and the extra one goes from
    // the right or the bottom. The clamps above keep at least one pixel of a very thin picture.
    return {static_cast<INT>((wide - cut_width) / 2), static_cast<INT>((high - cut_height) / 2),
            static_cast<INT>(cut_width), static_cast<INT>(cut_height)};
}

// `stored` (24-bit BGR, `width` x `height`) turned upright into a new bitmap. The imaging
// component's flip-rotator would do it on Windows, but Wine's turns nothing (its CopyPixels
// refuses quarter turns and left-right flips), so the pixels are moved here, the same way on
// both.
HRESULT turn_upright(IWICImagingFactory* factory, IWICBitmapSource* stored, UINT width, UINT height,
                     Orientation orientation, ComPtr<IWICBitmap>& shown) {
    // CopyPixels takes the buffer size as a UINT, so the size is worked out in 64 bits and checked
    // before anything is allocated or narrowed.
    const std::uint64_t size = std::uint64_t{width} * height * 3;
    if (size > UINT_MAX) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    std::vector<BYTE> pixels(static_cast<std::size_t>(size));
    // The rows are asked for without padding, so stored pixel n begins at byte n * 3; the copying
    // loop below counts on that.
    HRESULT result = stored->CopyPixels(nullptr, width * 3, static_cast<UINT>(size), pixels.data());
    if (FAILED(result)) return result;
    const bool swapped = swaps_sides(orientation);
    const UINT shown_width = swapped ? height : width;
    const UINT shown_height = swapped ? width : height;
    result = factory->CreateBitmap(shown_width, shown_height, GUID_WICPixelFormat24bppBGR,
                                   WICBitmapCacheOnLoad, shown.put());
    if (FAILED(result)) return result;
    const WICRect all{0, 0, static_cast<INT>(shown_width), static_cast<INT>(shown_height)};
    // A local, so the write lock is let go on return, before a caller reads from the bitmap.
    ComPtr<IWICBitmapLock> lock;
    result = shown->Lock(&all, WICBitmapLockWrite, lock.put());
    UINT stride = 0;
    UINT buffer_size = 0;
    BYTE* buffer = nullptr;
    if (SUCCEEDED(result)) result = lock->GetStride(&stride);
    if (SUCCEEDED(result)) result = lock->GetDataPointer(&buffer_size, &buffer);
    if (FAILED(result)) return result;
    // All three count pixels, not bytes: the stored pixel shown at the top left, the move for one
    // pixel to the right and the move for one row down. For a plain left-right flip of a picture 4
    // wide they would be 3, -1 and 4.
    const auto [start, step_x, step_y] =
        walk_stored_pixels(orientation, static_cast<int>(width), static_cast<int>(height));
    for (UINT y = 0; y < shown_height; ++y) {
        // The bitmap chooses its own stride and may pad its rows, so each output row is found from
        // the lock's stride and not by running on from the last one.
        BYTE* out = buffer + static_cast<std::size_t>(y) * stride;
        // Signed, because the steps may be negative. After a row's last pixel it can point outside
        // the picture, but it is set afresh for the next row before it is used.
        std::ptrdiff_t in = start + static_cast<std::ptrdiff_t>(y) * step_y;
        for (UINT x = 0; x < shown_width; ++x, out += 3, in += step_x)
            std::memcpy(out, &pixels[static_cast<std::size_t>(in) * 3], 3);
    }
    return S_OK;
}

// The first frame of the picture in `file`, its pixels as 24-bit BGR, its size as stored and
// its format; `stream` keeps the bytes readable for as long as the frame is used.
HRESULT open_picture(IWICImagingFactory* factory, std::span<const std::uint8_t> file,
                     ComPtr<IWICStream>& stream, ComPtr<IWICBitmapSource>& converted, UINT& width,
                     UINT& height, std::string* format) {
    // The stream takes its length as a DWORD, so a longer span is refused before the cast below
    // could cut it.
    if (file.size() > UINT_MAX) return WINCODEC_ERR_STREAMREAD;
    HRESULT result = factory->CreateStream(stream.put());
    // The stream refers to the caller's bytes and does not copy them, so `file` must outlive both
    // `stream` and `converted`. The const_cast only satisfies the signature, as decoding just
    // reads.
    if (SUCCEEDED(result))
        result = stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                              static_cast<DWORD>(file.size()));
    ComPtr<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(result))
        result = factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                  WICDecodeMetadataCacheOnDemand, decoder.put());
    if (FAILED(result)) return result;
    // Callers that do not need the format pass null. An unlisted container, or one that cannot be
    // asked for, stays "other" and does not make the picture fail.
    if (format) {
        GUID container{};
        *format = "other";
        if (SUCCEEDED(decoder->GetContainerFormat(&container))) {
            const struct {
                const GUID& guid;
                const char* name;
            } formats[] = {{GUID_ContainerFormatJpeg, "jpeg"},
                           {GUID_ContainerFormatPng, "png"},
                           {GUID_ContainerFormatGif, "gif"},
                           {GUID_ContainerFormatBmp, "bmp"},
                           {GUID_ContainerFormatTiff, "tiff"}};
            for (const auto& known : formats)
                if (IsEqualGUID(container, known.guid)) *format = known.name;
            // WebP's container GUID is newer than the headers some compilers carry.
            static const GUID webp = {
                0xe094b0e2, 0x67f2, 0x45b3, {0xb0, 0xea, 0x11, 0x53, 0x37, 0xca, 0x7c, 0xf3}};
            if (IsEqualGUID(container, webp)) *format = "webp";
        }
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    // Of an animated or many-paged file only the first picture is used.
    result = decoder->GetFrame(0, frame.put());
    if (FAILED(result)) return result;
    // Converted first: the scaler does not take every format a decoder gives (palettes, CMYK).
    result = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.get(), converted.put());
    // The converter works on demand: success here means the header and frame could be opened, not
    // that all pixels are sound. Damage further in shows up at a later CopyPixels.
    if (SUCCEEDED(result)) result = converted->GetSize(&width, &height);
    return result;
}

// Paints the picture in `file` over `monitor`'s part of the canvas, filled and centred.
Status paint_fill(IWICImagingFactory* factory, std::span<const std::uint8_t> file,
                  const MonitorArea& monitor, Canvas& canvas) {
    // `what` is the verb that completes the sentence "cannot ... it", so each step names itself in
    // the error.
    auto failed = [&](const char* what, HRESULT result) {
        return Status{std::string("cannot ") + what + " it: " + describe_imaging_error(result)};
    };
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapSource> converted;
    UINT width = 0;
    UINT height = 0;
    HRESULT result = open_picture(factory, file, stream, converted, width, height, nullptr);
    if (FAILED(result)) return failed("read", result);
    if (width == 0 || height == 0) return {"it has no pixels"};

    // A phone's portrait photo is stored on its side, with the turn in its EXIF data.
    IWICBitmapSource* source = converted.get();
    // Owns the turned bitmap that `source` may point to, so it has to stay in scope until the last
    // CopyPixels.
    ComPtr<IWICBitmap> upright;
    if (Orientation orientation = picture_orientation(file); orientation != Orientation::upright) {
        result = turn_upright(factory, converted.get(), width, height, orientation, upright);
        if (FAILED(result)) return failed("turn upright", result);
        source = upright.get();
        // The crop is reckoned on the picture as shown, so width and height must follow the turn:
        // 4000x3000 on its side becomes 3000x4000.
        if (swaps_sides(orientation)) std::swap(width, height);
    }

    // Cropped before scaling, so that only the part shown is scaled.
    WICRect crop = centre_crop(width, height, monitor.width, monitor.height);
    ComPtr<IWICBitmapClipper> clipper;
    // Clipper and scaler only describe work to be done on what comes before them; the pixels are
    // pulled through the chain by the CopyPixels at the end.
    result = factory->CreateBitmapClipper(clipper.put());
    if (SUCCEEDED(result)) result = clipper->Initialize(source, &crop);
    if (FAILED(result)) return failed("crop", result);
    // Fant averages every source pixel when shrinking, which photographs mostly are here.
    ComPtr<IWICBitmapScaler> scaler;
    result = factory->CreateBitmapScaler(scaler.put());
    // The crop already has the monitor's proportions, to within a pixel's rounding, so scaling to
    // exactly its size does not visibly stretch the picture.
    if (SUCCEEDED(result))
        result =
            scaler->Initialize(clipper.get(), static_cast<UINT>(monitor.width),
                               static_cast<UINT>(monitor.height), WICBitmapInterpolationModeFant);
    if (FAILED(result)) return failed("scale", result);

    // Where the monitor's top left pixel lies in the buffer. On a 3840 wide canvas starting at x
    // -1920, a monitor at x 0 and at the canvas's top begins at byte 1920 * 3 = 5760.
    std::size_t offset = static_cast<std::size_t>(monitor.y - canvas.top) * canvas.stride +
                         static_cast<std::size_t>(monitor.x - canvas.left) * 3;
    // The last row counts only its own pixels, not a full stride, or the size would run past the
    // buffer for a monitor away from the left edge. With a stride of 11520, a 1920x1080 monitor at
    // offset 5760 needs 1079 * 11520 + 5760 bytes, which ends exactly at 1080 * 11520.
    std::size_t size = static_cast<std::size_t>(monitor.height - 1) * canvas.stride +
                       static_cast<std::size_t>(monitor.width) * 3;
    // The canvas's stride makes each row skip over the neighbouring monitors' pixels. Where
    // monitors overlap, the one painted later wins.
    result = scaler->CopyPixels(nullptr, canvas.stride, static_cast<UINT>(size),
                                canvas.pixels.data() + offset);
    if (FAILED(result)) return failed("decode", result);
    return {};
}

// `width` x `height` 24-bit BGR pixels, rows `stride` bytes apart, as the contents of a file
// of `container` (JPEG or PNG), named `kind` in what goes wrong.
Status encode_bgr(IWICImagingFactory* factory, const GUID& container, const char* kind, UINT width,
                  UINT height, UINT stride, const BYTE* pixels, std::string& bytes) {
    auto failed = [kind](const char* what, HRESULT result) {
        return Status{std::string("cannot ") + what + " the " + kind +
                      " picture: " + describe_imaging_error(result)};
    };
    ComPtr<IStream> stream;
    // With no handle given the stream allocates and grows its own memory, and TRUE frees it along
    // with the stream. The result must therefore be copied out before `stream` goes.
    HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    if (FAILED(result)) return failed("make room for", result);
    ComPtr<IWICBitmapEncoder> encoder;
    result = factory->CreateEncoder(container, nullptr, encoder.put());
    if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), options.put());
    if (FAILED(result)) return failed("encode", result);

    // The options have to be written before the frame's Initialize, which takes them in. Only the
    // JPEG encoder is given a quality, since PNG loses nothing.
    if (IsEqualGUID(container, GUID_ContainerFormatJpeg)) {
        // The desktop copies it once more into a picture of its own: little more to lose here.
        PROPBAG2 quality_option{};
        quality_option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        VARIANT quality{};
        quality.vt = VT_R4;
        quality.fltVal = 0.95f;
        result = options->Write(1, &quality_option, &quality);
    }
    if (SUCCEEDED(result)) result = frame->Initialize(options.get());
    if (SUCCEEDED(result)) result = frame->SetSize(width, height);
    // SetPixelFormat may put the nearest format the encoder supports in place of the one asked
    // for. The BGR rows would then be misread, so any change counts as a failure.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
    if (SUCCEEDED(result) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(result))
        result = frame->WritePixels(height, stride, stride * height, const_cast<BYTE*>(pixels));
    // The frame must be committed before the encoder; the file in the stream is complete only
    // after both.
    if (SUCCEEDED(result)) result = frame->Commit();
    if (SUCCEEDED(result)) result = encoder->Commit();
    if (FAILED(result)) return failed("encode", result);

    // The length comes from the stream, because the memory block behind it can be larger than what
    // was written.
    STATSTG written{};
    result = stream->Stat(&written, STATFLAG_NONAME);
    HGLOBAL memory = nullptr;
    if (SUCCEEDED(result)) result = GetHGlobalFromStream(stream.get(), &memory);
    if (FAILED(result)) return failed("encode", result);
    const void* data = GlobalLock(memory);
    if (!data)
        return {std::string("cannot read the encoded ") + kind +
                " picture: " + describe_win32_error(GetLastError())};
    bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(written.cbSize.QuadPart));
    GlobalUnlock(memory);
    return {};
}

// Gives encode_bgr the container and the matching word for its messages; the container also
// decides there whether a quality is set.
Status encode_jpeg(IWICImagingFactory* factory, UINT width, UINT height, UINT stride,
                   const BYTE* pixels, std::string& bytes) {
    return encode_bgr(factory, GUID_ContainerFormatJpeg, "JPEG", width, height, stride, pixels,
                      bytes);
}

Status encode_png(IWICImagingFactory* factory, UINT width, UINT height, UINT stride,
                  const BYTE* pixels, std::string& bytes) {
    return encode_bgr(factory, GUID_ContainerFormatPng, "PNG", width, height, stride, pixels,
                      bytes);
}

}  // namespace

// Reads the file behind `handle` into `out`, which holds the whole contents only on success. The
// size is asked for once, so anything appended later is not read, and the handle stays open for
// its owner.
Status read_whole_file(std::intptr_t handle, std::size_t max_bytes,
                       std::vector<std::uint8_t>& out) {
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    LARGE_INTEGER size{};
    // Pipes and consoles are turned away because the code needs a size up front and reads at given
    // offsets.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size))
        return {"the file given is no file (" + describe_win32_error(GetLastError()) + ")"};
    // Checked before the resize, so an oversized file costs no memory. The shift turns bytes into
    // MiB: 67108864 gives 64.
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return {"the file is larger than " + std::to_string(max_bytes >> 20) + " MiB"};
    out.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < out.size()) {
        // From the start, whatever the handle's place: each read says where.
        OVERLAPPED at{};
        // The position is split into two 32-bit halves: at 5 GiB the high half is 1 and the low
        // half 1073741824.
        at.Offset = static_cast<DWORD>(done & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(done) >> 32);
        DWORD got = 0;
        // ReadFile counts in a DWORD, so the file is taken in pieces of at most 16 MiB; a short
        // read just makes the loop go round again.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1 << 24));
        if (!ReadFile(file, out.data() + done, chunk, &got, &at))
            return {"cannot read the file: " + describe_win32_error(GetLastError())};
        if (got == 0) break;
        done += got;
    }
    // Drops the tail that was never filled if the loop stopped early, so no made-up zeros pass for
    // file contents.
    out.resize(done);
    return {};
}

// Without an offset, writing starts at the handle's present place and moves it on, unlike
// read_whole_file. Empty `bytes` write nothing and succeed; the handle is not closed.
Status write_whole_file(std::intptr_t handle, const std::string& bytes) {
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    if (GetFileType(file) != FILE_TYPE_DISK)
        return {"the output given is no file (" + describe_win32_error(GetLastError()) + ")"};
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
        // A write that succeeds but takes no bytes is treated as a failure, since the loop would
        // otherwise never end.
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return {"cannot write the output: " + describe_win32_error(GetLastError())};
        done += wrote;
    }
    return {};
}

// Tries the whole path a picture would take and reports its format, its size as shown and whether
// it had to be turned. `upright_jpeg` is written only for a turned picture; `format` may already
// be filled in when a later step fails.
Status check_picture_bytes(std::span<const std::uint8_t> file, PictureCheck& out) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.put_void());
    if (FAILED(result))
        return {"cannot start the Windows Imaging Component: " + describe_hresult(result)};
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapSource> converted;
    UINT width = 0;
    UINT height = 0;
    result = open_picture(factory.get(), file, stream, converted, width, height, &out.format);
    if (FAILED(result)) return {"cannot read it: " + describe_imaging_error(result)};
    if (width == 0 || height == 0) return {"it has no pixels"};
    // The limit is on decoded bytes, not file size: 40000x40000 needs 4800000000, more than a UINT
    // holds, however small the file.
    const std::uint64_t bytes = std::uint64_t{width} * height * 3;
    if (bytes > UINT_MAX)
        return {"it is too large: " + std::to_string(width) + "x" + std::to_string(height)};
    // Every pixel decoded, so that a picture damaged past its header fails here and not on
    // the desktop.
    std::vector<BYTE> pixels(static_cast<std::size_t>(bytes));
    result = converted->CopyPixels(nullptr, width * 3, static_cast<UINT>(bytes), pixels.data());
    if (FAILED(result)) return {"cannot decode it: " + describe_imaging_error(result)};
    out.width = width;
    out.height = height;
    const Orientation orientation = picture_orientation(file);
    out.turned = orientation != Orientation::upright;
    if (!out.turned) return {};
    ComPtr<IWICBitmap> upright;
    result = turn_upright(factory.get(), converted.get(), width, height, orientation, upright);
    if (FAILED(result)) return {"cannot turn it upright: " + describe_imaging_error(result)};
    // The size reported is the one shown, and it must match the turned bitmap because the lock's
    // rectangle below is built from it.
    if (swaps_sides(orientation)) std::swap(out.width, out.height);
    // The turned bitmap's own rows, as its lock gives them.
    const WICRect all{0, 0, static_cast<INT>(out.width), static_cast<INT>(out.height)};
    // `data` is valid only while this lock is held, so it must live until encode_jpeg has read the
    // rows.
    ComPtr<IWICBitmapLock> lock;
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    result = upright->Lock(&all, WICBitmapLockRead, lock.put());
    if (SUCCEEDED(result)) result = lock->GetStride(&stride);
    if (SUCCEEDED(result)) result = lock->GetDataPointer(&size, &data);
    if (FAILED(result)) return {"cannot turn it upright: " + describe_imaging_error(result)};
    return encode_jpeg(factory.get(), out.width, out.height, stride, data, out.upright_jpeg);
}

// Lays one picture on each monitor: first it finds the rectangle around all monitors, then paints
// them one by one and encodes the result. `failed_file` is an index into `files` when one picture
// is to blame, and -1 otherwise.
Status compose_span(std::span<const std::vector<std::uint8_t>> files,
                    std::span<const MonitorArea> monitors, SpanPicture& out, int& failed_file) {
    failed_file = -1;
    if (files.empty()) return {"no picture to lay out over the desktop"};
    // Monitors without a size are passed over in both loops; centre_crop's divisions and
    // paint_fill's `height - 1` rely on that.
    auto shows = [](const MonitorArea& monitor) { return monitor.width > 0 && monitor.height > 0; };
    if (std::none_of(monitors.begin(), monitors.end(), shows))
        return {"no monitor to lay the pictures out on"};

    Canvas canvas;
    // Starting from the far extremes lets the first monitor with a size set all four edges. The
    // right and bottom edges are long long because position plus size may not fit an int. Two 1920
    // wide monitors at -1920 and 0 give a width of 3840.
    canvas.left = canvas.top = INT_MAX;
    long long right = LLONG_MIN;
    long long bottom = LLONG_MIN;
    for (const MonitorArea& monitor : monitors) {
        if (!shows(monitor)) continue;
        canvas.left = std::min(canvas.left, monitor.x);
        canvas.top = std::min(canvas.top, monitor.y);
        right = std::max(right, static_cast<long long>(monitor.x) + monitor.width);
        bottom = std::max(bottom, static_cast<long long>(monitor.y) + monitor.height);
    }
    // JPEG's limit on a side, and one buffer that the imaging component can measure in a UINT.
    constexpr long long largest_jpeg_side = 65500;
    if (right - canvas.left > largest_jpeg_side || bottom - canvas.top > largest_jpeg_side)
        return {"the desktop is too large for one picture: " + std::to_string(right - canvas.left) +
                "x" + std::to_string(bottom - canvas.top)};
    canvas.width = static_cast<int>(right - canvas.left);
    canvas.height = static_cast<int>(bottom - canvas.top);
    canvas.stride = (static_cast<UINT>(canvas.width) * 3 + 3) & ~3u;
    // The side limit alone is not enough: 65500x65500 would pass it and need 12870750000 bytes.
    if (static_cast<std::uint64_t>(canvas.stride) * canvas.height > UINT_MAX)
        return {"the desktop is too large for one picture: " + std::to_string(canvas.width) + "x" +
                std::to_string(canvas.height)};
    // Zero bytes are black, which is what remains wherever the rectangle has no monitor.
    canvas.pixels.assign(static_cast<std::size_t>(canvas.stride) * canvas.height, 0);

    ComPtr<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.put_void());
    if (FAILED(result))
        return {"cannot start the Windows Imaging Component: " + describe_hresult(result)};

    // Monitor i keeps picture i even when one before it has no size.
    for (std::size_t index = 0; index < monitors.size(); ++index) {
        if (!shows(monitors[index])) continue;
        // Pictures are reused in turn when there are fewer than monitors: two pictures on three
        // monitors go 0, 1, 0.
        const std::size_t file = index % files.size();
        if (Status painted = paint_fill(factory.get(), files[file], monitors[index], canvas);
            !painted.ok()) {
            failed_file = static_cast<int>(file);
            return painted;
        }
    }
    out.width = static_cast<unsigned>(canvas.width);
    out.height = static_cast<unsigned>(canvas.height);
    return encode_jpeg(factory.get(), out.width, out.height, canvas.stride, canvas.pixels.data(),
                       out.jpeg);
}

// Fits the picture into a square of `side` pixels, keeping its proportions and never enlarging it.
// `side` must be at least 1, as the clamps below need a lower bound no higher than the upper one.
// `out` is emptied first, so a failure leaves nothing of an earlier picture.
Status make_thumbnail_picture(std::span<const std::uint8_t> file, unsigned side, bool as_png,
                              ThumbnailPicture& out) {
    out = ThumbnailPicture{};
    auto failed = [](const char* what, HRESULT result) {
        return Status{std::string("cannot ") + what + " it: " + describe_imaging_error(result)};
    };
    ComPtr<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.put_void());
    if (FAILED(result))
        return {"cannot start the Windows Imaging Component: " + describe_hresult(result)};
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapSource> converted;
    UINT width = 0;
    UINT height = 0;
    result = open_picture(factory.get(), file, stream, converted, width, height, nullptr);
    if (FAILED(result)) return failed("read", result);
    if (width == 0 || height == 0) return {"it has no pixels"};

    // Points at the last stage so far, be it converter, turned bitmap or scaler. The ComPtrs own
    // those objects and stay in scope until the pixels are copied.
    IWICBitmapSource* source = converted.get();
    ComPtr<IWICBitmap> upright;
    if (Orientation orientation = picture_orientation(file); orientation != Orientation::upright) {
        // Only turning needs the full-size pixels in one buffer. An upright picture over this
        // limit can still go on to the scaler, which hands out just the small result.
        if (std::uint64_t{width} * height * 3 > UINT_MAX)
            return {"it is too large: " + std::to_string(width) + "x" + std::to_string(height)};
        result = turn_upright(factory.get(), converted.get(), width, height, orientation, upright);
        if (FAILED(result)) return failed("turn upright", result);
        source = upright.get();
        if (swaps_sides(orientation)) std::swap(width, height);
    }

    UINT fitted_width = width;
    UINT fitted_height = height;
    if (width > side || height > side) {
        // The tighter side decides: 4000x3000 into 256 scales by 0.064 to 256x192. Adding 0.5
        // rounds to the nearest pixel, and the clamp keeps a 10000x10 strip one pixel high where
        // it would round to 0.
        const double scale =
            std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
        fitted_width = std::clamp<UINT>(static_cast<UINT>(width * scale + 0.5), 1, side);
        fitted_height = std::clamp<UINT>(static_cast<UINT>(height * scale + 0.5), 1, side);
    }
    ComPtr<IWICBitmapScaler> scaler;
    // A picture that already fits skips the scaler and is copied as it is.
    if (fitted_width != width || fitted_height != height) {
        result = factory->CreateBitmapScaler(scaler.put());
        if (SUCCEEDED(result))
            result = scaler->Initialize(source, fitted_width, fitted_height,
                                        WICBitmapInterpolationModeFant);
        if (FAILED(result)) return failed("scale", result);
        source = scaler.get();
    }
    const UINT stride = (fitted_width * 3 + 3) & ~3u;
    std::vector<BYTE> rows(static_cast<std::size_t>(stride) * fitted_height);
    result = source->CopyPixels(nullptr, stride, static_cast<UINT>(rows.size()), rows.data());
    if (FAILED(result)) return failed("decode", result);

    out.width = fitted_width;
    out.height = fitted_height;
    // Unlike `rows`, these pixels have no padding between rows, so the loop keeps a separate start
    // for each side.
    out.pixels.resize(static_cast<std::size_t>(fitted_width) * fitted_height);
    for (UINT y = 0; y < fitted_height; ++y) {
        const BYTE* in = rows.data() + static_cast<std::size_t>(y) * stride;
        std::uint32_t* pixel = out.pixels.data() + static_cast<std::size_t>(y) * fitted_width;
        // Blue comes first in the row, and the result is alpha, red, green, blue from the highest
        // byte down, always opaque: bytes 0x10, 0x20, 0x30 become 0xff302010.
        for (UINT x = 0; x < fitted_width; ++x, in += 3)
            pixel[x] =
                0xff000000u | (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[1]} << 8) | in[0];
    }
    // The PNG is made from the same BGR rows, so it matches `pixels`, which are filled in whether
    // or not a PNG is wanted.
    if (!as_png) return {};
    return encode_png(factory.get(), fitted_width, fitted_height, stride, rows.data(), out.png);
}
