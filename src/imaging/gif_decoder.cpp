/*
 * Decodes the first frame of an in-memory GIF onto a black canvas the size of the logical screen,
 * with giflib doing the parsing. decode_gif walks the records in file order, since the transparent
 * colour is announced in an extension ahead of the frame it applies to. At the first image
 * descriptor it allocates the canvas and lets read_first_frame paint it, then returns without
 * looking at later frames. giflib pulls its bytes through read_gif_bytes, whose position lives in
 * a GifInput that has to outlive the giflib handle.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/image_formats.h"

namespace {

struct GifInput {
    std::span<const std::uint8_t> file;
    std::size_t offset = 0;
};

int read_gif_bytes(GifFileType* gif, GifByteType* data, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    // offset never passes the end of the file, so the subtraction cannot wrap. With 2 bytes left
    // and 5 asked for, this hands over 2, and giflib takes the short count as a read error.
    std::size_t count =
        std::min(static_cast<std::size_t>(length), input->file.size() - input->offset);
    std::memcpy(data, input->file.data() + input->offset, count);
    input->offset += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

Status gif_failure(const GifFile& gif) {
    // giflib has no text for some of its codes (a frame larger than the screen, say).
    const char* text = GifErrorString(gif->Error);
    return {std::string("cannot decode the GIF data: ") +
            (text ? text : "error " + std::to_string(gif->Error))};
}

// The frame's rows in file order: interlaced frames store every 8th row first, then the rest.
std::vector<int> row_order(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // Each pass fills gaps left by the ones before. A height of 10 gives 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    constexpr int starts[] = {0, 4, 2, 1};
    constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
    return rows;
}

Status read_first_frame(GifFileType* gif, int transparent, Image& out) {
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours) return {"cannot decode the GIF data: the first frame has no colour table"};
    // The frame has its own size, apart from the screen's that decode_gif checked, and the line
    // buffer is sized from it.
    if (Status size = check_image_size(frame.Width, frame.Height); !size.ok()) return size;

    // Always 256 entries, because a pixel is a whole byte: an index past the end of a shorter
    // colour table reads black, not foreign memory.
    std::vector<std::uint32_t> palette(256, pack_xrgb(0, 0, 0));
    for (int i = 0; i < colours->ColorCount && i < 256; ++i) {
        const GifColorType& colour = colours->Colors[i];
        palette[static_cast<std::size_t>(i)] = pack_xrgb(colour.Red, colour.Green, colour.Blue);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (int y : row_order(frame.Height, frame.Interlace)) {
        // Lines come out of one compressed stream, so even a line that falls off the canvas has to
        // be read to reach the next.
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
            return {std::string("cannot decode the GIF data: ") + GifErrorString(gif->Error)};
        // A frame may reach past the logical screen; only the part on it shows.
        int canvas_y = frame.Top + y;
        if (canvas_y >= out.height) continue;
        std::uint32_t* row = out.row(canvas_y);
        // A frame 100 wide at Left 50 on a screen 120 wide paints 70 columns.
        for (int x = 0; x < frame.Width && frame.Left + x < out.width; ++x)
            if (line[static_cast<std::size_t>(x)] != transparent)
                row[frame.Left + x] = palette[line[static_cast<std::size_t>(x)]];
    }
    return {};
}

}  // namespace

Status decode_gif(std::span<const std::uint8_t> file, Image& out) {
    GifInput input{file, 0};
    int error = 0;
    GifFile gif(DGifOpen(&input, read_gif_bytes, &error));
    if (!gif) return {std::string("cannot read the GIF header: ") + GifErrorString(error)};
    if (Status size = check_image_size(gif->SWidth, gif->SHeight); !size.ok()) return size;

    // No pixel byte equals -1, so without a transparent colour every pixel is painted.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_failure(gif);
        if (type == TERMINATE_RECORD_TYPE) return {"cannot decode the GIF data: it has no frame"};
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return gif_failure(gif);
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control;
                DGifExtensionToGCB(block[0], block + 1, &control);
                transparent = control.TransparentColor;
            }
            // The rest of the extension must be read before the next record can be; giflib sets
            // block to null at its end.
            while (block)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_failure(gif);
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_failure(gif);
            out.allocate(gif->SWidth, gif->SHeight);
            Status status = read_first_frame(gif.get(), transparent, out);
            // A failure midway leaves some lines painted, and callers must not get half a picture.
            if (!status.ok()) out = Image{};
            return status;
        }
    }
}
