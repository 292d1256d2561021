#include "platform/linux/x11/x11_root_painter.h"

#include <fcntl.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/picture_worker.h"
#include "platform/shared_memory.h"

namespace {

std::string describe_connection_error(int code) {
    switch (code) {
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "invalid display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "no such screen";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        default:
            return "connection refused or lost";
    }
}

std::string describe_x_error(const xcb_generic_error_t& error) {
    std::string name;
    switch (error.error_code) {
        case XCB_VALUE:
            name = "BadValue";
            break;
        case XCB_MATCH:
            name = "BadMatch";
            break;
        case XCB_DRAWABLE:
            name = "BadDrawable";
            break;
        case XCB_ALLOC:
            name = "BadAlloc (the X server is out of memory)";
            break;
        case XCB_LENGTH:
            name = "BadLength";
            break;
        case XCB_ID_CHOICE:
            name = "BadIDChoice";
            break;
        default:
            name = "error " + std::to_string(error.error_code);
    }
    return "X " + name + " in request " + std::to_string(error.major_code);
}

// The first error among `cookies`, in the order the requests were sent.
std::optional<std::string> first_error(xcb_connection_t* connection,
                                       const std::vector<xcb_void_cookie_t>& cookies) {
    std::optional<std::string> found;
    for (xcb_void_cookie_t cookie : cookies) {
        XcbError error(xcb_request_check(connection, cookie));
        if (error && !found) found = describe_x_error(*error);
    }
    if (!found && xcb_connection_has_error(connection)) found = "the X connection was lost";
    return found;
}

const xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; it.rem; xcb_screen_next(&it), --number)
        if (number == 0) return it.data;
    return nullptr;
}

// We write 0x..RRGGBB words: the root must be TrueColor with exactly that layout in 32 bits.
Status check_root_visual(xcb_connection_t* connection, const xcb_screen_t* screen) {
    std::string depth = std::to_string(screen->root_depth);
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual;
         xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen->root_visual) visual = visuals.data;
    bool rgb_layout = visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                      visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                      visual->blue_mask == 0xff;
    if ((screen->root_depth != 24 && screen->root_depth != 32) || !rgb_layout)
        return {"unsupported root window visual (depth " + depth +
                "; only 24 and 32-bit TrueColor with 8-bit RGB channels are supported)"};

    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats))
        if (formats.data->depth == screen->root_depth && formats.data->bits_per_pixel == 32)
            return {};
    return {"unsupported pixel layout (depth " + depth + " is not stored in 32 bits a pixel)"};
}

// Makes the words of `count` pixels exactly what the server expects to receive.
void prepare_for_server(std::uint32_t* pixels, std::size_t count, const xcb_setup_t* setup,
                        int depth) {
    bool server_little = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool swap = server_little != (std::endian::native == std::endian::little);
    // The top byte is alpha on a 32-bit root: the wallpaper is opaque.
    std::uint32_t opaque = depth == 32 ? 0xff000000u : 0;
    if (!swap && !opaque) return;
    for (std::uint32_t& pixel : std::span(pixels, count)) {
        pixel |= opaque;
        if (swap) pixel = __builtin_bswap32(pixel);
    }
}

// Past this a bigger request gains nothing measurable, and the server would have to hold a
// whole screen's worth of request in its input buffer at once.
constexpr std::uint64_t max_upload_request = std::uint64_t{4} << 20;

// Sends `width` x `height` pixels (rows without padding) into `pixmap` at `at` in PutImage
// requests as large as the server's request size allows (BIG-REQUESTS, when the server has it,
// lifts that limit from 256 KiB to 16 MiB or more).
void upload(xcb_connection_t* connection, const std::uint32_t* pixels, Rect at, xcb_pixmap_t pixmap,
            xcb_gcontext_t gc, std::uint8_t depth, std::vector<xcb_void_cookie_t>& cookies) {
    // A PutImage request is 24 bytes of header (28 with a big-request length) and the rows.
    std::uint64_t max_request = std::min<std::uint64_t>(
        std::uint64_t{xcb_get_maximum_request_length(connection)} * 4, max_upload_request);
    std::uint64_t row_bytes = std::uint64_t{static_cast<unsigned>(at.width)} * 4;
    int rows_per_request =
        static_cast<int>(std::max<std::uint64_t>(1, (max_request - 28) / row_bytes));
    for (int y = 0; y < at.height; y += rows_per_request) {
        int rows = std::min(rows_per_request, at.height - y);
        cookies.push_back(xcb_put_image_checked(
            connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(at.width),
            static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(at.x),
            static_cast<std::int16_t>(at.y + y), 0, depth,
            static_cast<std::uint32_t>(row_bytes * static_cast<unsigned>(rows)),
            reinterpret_cast<const std::uint8_t*>(pixels + static_cast<std::size_t>(y) *
                                                               static_cast<unsigned>(at.width))));
    }
}

// Hands the pieces to the server in the shared memory they are in (MIT-SHM 1.2, a descriptor
// passed over the socket): the server copies them into `pixmap` without the pixels crossing the
// socket. False where that cannot be done (no extension or an older one, a connection that
// cannot pass descriptors, a refused segment): the caller then sends them.
bool upload_shared(xcb_connection_t* connection, const ComposedScreen& screen, xcb_pixmap_t pixmap,
                   xcb_gcontext_t gc, std::uint8_t depth) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present) return false;
    XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2)) return false;
    // The descriptor sent is closed by xcb once it is on its way.
    int passed = ::fcntl(static_cast<int>(screen.memory->handle()), F_DUPFD_CLOEXEC, 3);
    if (passed < 0) return false;
    xcb_shm_seg_t segment = xcb_generate_id(connection);
    XcbError attached(
        xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment, passed, 1)));
    if (attached) return false;
    std::vector<xcb_void_cookie_t> cookies;
    for (const ScreenPiece& piece : screen.pieces) {
        const Rect& at = piece.on_screen;
        const auto width = static_cast<std::uint16_t>(at.width);
        const auto height = static_cast<std::uint16_t>(at.height);
        cookies.push_back(xcb_shm_put_image_checked(
            connection, pixmap, gc, width, height, 0, 0, width, height,
            static_cast<std::int16_t>(at.x), static_cast<std::int16_t>(at.y), depth,
            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, static_cast<std::uint32_t>(piece.offset)));
    }
    // Checked, so that the server has copied the pixels before the segment goes.
    bool put = !first_error(connection, cookies);
    xcb_shm_detach(connection, segment);
    return put;
}

std::optional<xcb_atom_t> intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    if (!reply) return std::nullopt;
    return reply->atom;
}

// The pixmap a root property names, if it names one.
std::optional<xcb_pixmap_t> pixmap_property(xcb_connection_t* connection,
                                            xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_PIXMAP || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    return *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(reply.get()));
}

constexpr const char* OUR_PIXMAP_PROPERTY = "_ZORV_WALLPAPER_PIXMAP";

// Names `pixmap` as the wallpaper, frees the previous one and shows it. Nothing before this
// touched anything that the user or other programs see.
Status publish(xcb_connection_t* connection, const xcb_screen_t* screen, xcb_pixmap_t pixmap) {
    auto root_cookie = xcb_intern_atom(connection, 0, 13, "_XROOTPMAP_ID");
    auto esetroot_cookie = xcb_intern_atom(connection, 0, 16, "ESETROOT_PMAP_ID");
    auto ours_cookie =
        xcb_intern_atom(connection, 0, std::strlen(OUR_PIXMAP_PROPERTY), OUR_PIXMAP_PROPERTY);
    std::optional<xcb_atom_t> root_atom = intern(connection, root_cookie);
    std::optional<xcb_atom_t> esetroot_atom = intern(connection, esetroot_cookie);
    std::optional<xcb_atom_t> ours_atom = intern(connection, ours_cookie);
    if (!root_atom || !esetroot_atom || !ours_atom) return {"cannot intern the root pixmap atoms"};

    xcb_window_t root = screen->root;
    auto old_root_cookie = xcb_get_property(connection, 0, root, *root_atom, XCB_ATOM_ANY, 0, 1);
    auto old_esetroot_cookie =
        xcb_get_property(connection, 0, root, *esetroot_atom, XCB_ATOM_ANY, 0, 1);
    std::optional<xcb_pixmap_t> old_root = pixmap_property(connection, old_root_cookie);
    std::optional<xcb_pixmap_t> old_esetroot = pixmap_property(connection, old_esetroot_cookie);

    std::vector<xcb_void_cookie_t> cookies;
    // When both properties name the same pixmap, a setter like us made it and left its client
    // retained on the server for it: killing that client frees the pixmap and everything else
    // it kept. A different pair means someone else's arrangement, which we leave alone.
    if (old_root && old_esetroot && *old_root == *old_esetroot && *old_esetroot != pixmap) {
        // A stale id (its client already gone) answers BadValue, which is harmless.
        XcbError ignored(
            xcb_request_check(connection, xcb_kill_client_checked(connection, *old_esetroot)));
    }
    cookies.push_back(xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root,
                                                  *root_atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap));
    cookies.push_back(xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root,
                                                  *esetroot_atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap));
    cookies.push_back(xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root,
                                                  *ours_atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap));
    cookies.push_back(
        xcb_change_window_attributes_checked(connection, root, XCB_CW_BACK_PIXMAP, &pixmap));
    cookies.push_back(xcb_clear_area_checked(connection, 0, root, 0, 0, 0, 0));
    if (auto error = first_error(connection, cookies))
        return {"cannot set the root pixmap: " + *error};
    return {};
}

std::string display_name() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

}  // namespace

Status paint_root_window(std::span<const std::string> image_paths) {
    if (image_paths.empty()) return {"no picture to set"};
    int screen_number = 0;
    XcbConnection connection = connect_to_x(&screen_number);
    if (int code = xcb_connection_has_error(connection.get())) {
        if (display_name().empty()) return {"cannot open X display: DISPLAY is not set"};
        return {"cannot open X display '" + display_name() +
                "': " + describe_connection_error(code)};
    }
    xcb_connection_t* x = connection.get();
    const xcb_screen_t* screen = screen_of(x, screen_number);
    if (!screen) return {"cannot open X display '" + display_name() + "': no such screen"};
    if (Status visual = check_root_visual(x, screen); !visual.ok()) return visual;

    std::vector<Rect> monitors = query_monitors(x, screen);
    Size screen_size{screen->width_in_pixels, screen->height_in_pixels};
    ComposedScreen composed;
    if (Status laid_out = compose_screen_in_workers(image_paths, screen_size, monitors, composed);
        !laid_out.ok())
        return laid_out;
    // Each stretch of pixels once, though several pieces may show it.
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // offset, pixels
    std::int64_t covered = 0;
    for (const ScreenPiece& piece : composed.pieces) {
        const std::size_t count =
            static_cast<std::size_t>(piece.on_screen.width) * piece.on_screen.height;
        covered += static_cast<std::int64_t>(count);
        stretches.emplace_back(piece.offset, count);
    }
    std::sort(stretches.begin(), stretches.end());
    stretches.erase(std::unique(stretches.begin(), stretches.end()), stretches.end());
    auto pixels_at = [&](std::size_t offset) {
        return reinterpret_cast<std::uint32_t*>(composed.memory->data() + offset);
    };
    for (const auto& [offset, count] : stretches)
        prepare_for_server(pixels_at(offset), count, xcb_get_setup(x), screen->root_depth);

    XcbPixmap pixmap(x);
    std::vector<xcb_void_cookie_t> cookies;
    cookies.push_back(xcb_create_pixmap_checked(x, screen->root_depth, pixmap.id(), screen->root,
                                                screen->width_in_pixels, screen->height_in_pixels));
    {
        XcbGc gc(x);
        const std::uint32_t black = screen->root_depth == 32 ? 0xff000000u : 0;
        cookies.push_back(
            xcb_create_gc_checked(x, gc.id(), pixmap.id(), XCB_GC_FOREGROUND, &black));
        // Black where no monitor shows (the pieces do not overlap).
        if (covered < std::int64_t{screen_size.width} * screen_size.height) {
            xcb_rectangle_t whole{0, 0, screen->width_in_pixels, screen->height_in_pixels};
            cookies.push_back(xcb_poly_fill_rectangle_checked(x, pixmap.id(), gc.id(), 1, &whole));
        }
        if (!composed.pieces.empty() &&
            !upload_shared(x, composed, pixmap.id(), gc.id(), screen->root_depth))
            for (const ScreenPiece& piece : composed.pieces)
                upload(x, pixels_at(piece.offset), piece.on_screen, pixmap.id(), gc.id(),
                       screen->root_depth, cookies);
    }
    if (auto error = first_error(x, cookies)) return {"cannot upload the wallpaper: " + *error};

    // Keep the pixmap after we disconnect; the next setter frees it by killing this client.
    std::vector<xcb_void_cookie_t> retain{
        xcb_set_close_down_mode_checked(x, XCB_CLOSE_DOWN_RETAIN_PERMANENT)};
    if (auto error = first_error(x, retain)) return {"cannot keep the wallpaper: " + *error};
    if (Status published = publish(x, screen, pixmap.id()); !published.ok()) {
        // Give everything back when we go, rather than leave a pixmap that nothing names.
        xcb_set_close_down_mode(x, XCB_CLOSE_DOWN_DESTROY_ALL);
        return published;
    }
    pixmap.release();
    xcb_flush(x);
    return {};
}

bool root_shows_our_wallpaper() {
    int screen_number = 0;
    XcbConnection connection = connect_to_x(&screen_number);
    if (xcb_connection_has_error(connection.get())) return false;
    xcb_connection_t* x = connection.get();
    const xcb_screen_t* screen = screen_of(x, screen_number);
    if (!screen) return false;
    auto root_cookie = xcb_intern_atom(x, 1, 13, "_XROOTPMAP_ID");
    auto ours_cookie = xcb_intern_atom(x, 1, std::strlen(OUR_PIXMAP_PROPERTY), OUR_PIXMAP_PROPERTY);
    std::optional<xcb_atom_t> root_atom = intern(x, root_cookie);
    std::optional<xcb_atom_t> ours_atom = intern(x, ours_cookie);
    if (!root_atom || !ours_atom || *root_atom == XCB_NONE || *ours_atom == XCB_NONE) return false;
    std::optional<xcb_pixmap_t> shown =
        pixmap_property(x, xcb_get_property(x, 0, screen->root, *root_atom, XCB_ATOM_ANY, 0, 1));
    std::optional<xcb_pixmap_t> ours =
        pixmap_property(x, xcb_get_property(x, 0, screen->root, *ours_atom, XCB_ATOM_ANY, 0, 1));
    return shown && ours && *shown == *ours;
}
