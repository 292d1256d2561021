/*
 * Turns what the X server says about its outputs into a list of monitor rectangles. A query goes
 * through up to two RandR sources, the second asked only when the first gives nothing, and the
 * result always passes through one filter that also supplies the whole-screen fallback. The
 * sources therefore signal failure with an empty list and need no error path of their own. Callers
 * either bring an open connection and a screen, or let the last function open a connection for the
 * length of one query.
 */
#include "platform/linux/x11/x11_monitors.h"

#include <xcb/randr.h>

#include <algorithm>

#include "platform/linux/x11/x11_handles.h"

namespace {

// The name in the reply has no terminating zero, so its length comes from the reply. A failed
// request gives an empty name, and the monitor stays in the list.
std::string atom_name(xcb_connection_t* connection, xcb_get_atom_name_cookie_t cookie) {
    XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(connection, cookie, nullptr));
    if (!name) return {};
    return {xcb_get_atom_name_name(name.get()),
            static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get()))};
}

std::vector<DisplayMonitor> randr_monitors(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<DisplayMonitor> monitors;
    // The final 1 asks for active monitors only.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply) return monitors;
    std::vector<xcb_get_atom_name_cookie_t> names;
    // Sends the name requests without waiting, so that the names cost about one round trip
    // together. Both vectors grow in step: names[i] belongs to monitors[i].
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        monitors.push_back({"", it.data->x, it.data->y, it.data->width, it.data->height});
        names.push_back(xcb_get_atom_name(connection, it.data->name));
    }
    for (std::size_t i = 0; i < monitors.size(); ++i)
        monitors[i].name = atom_name(connection, names[i]);
    return monitors;
}

std::vector<DisplayMonitor> randr_crtcs(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<DisplayMonitor> monitors;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) return monitors;
    // Points into the reply, so `resources` must outlive the loop that reads it.
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    // Ask for every CRTC before waiting for the first answer: one round trip, not one each.
    std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(
            xcb_randr_get_crtc_info(connection, crtcs[i], resources->config_timestamp));
    for (auto cookie : cookies) {
        XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(connection, cookie, nullptr));
        // A CRTC without a mode is switched off and shows nothing.
        if (!crtc || crtc->mode == XCB_NONE) continue;
        DisplayMonitor monitor{"", crtc->x, crtc->y, crtc->width, crtc->height};
        if (xcb_randr_get_crtc_info_outputs_length(crtc.get()) > 0) {
            XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
                connection,
                xcb_randr_get_output_info(connection,
                                          xcb_randr_get_crtc_info_outputs(crtc.get())[0],
                                          resources->config_timestamp),
                nullptr));
            if (output)
                monitor.name.assign(
                    reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                    static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
        }
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

}  // namespace

std::vector<DisplayMonitor> visible_monitors(const std::vector<DisplayMonitor>& monitors,
                                             Size screen) {
    std::vector<DisplayMonitor> visible;
    for (const DisplayMonitor& monitor : monitors) {
        // Edges that only touch do not count: on a 1920 wide screen, a monitor at x = 1920 is
        // dropped, and so is one at x = -100 with width 100, since -100 + 100 is not above 0. At x
        // = -99 one column is left and it stays.
        bool on_screen = monitor.width > 0 && monitor.height > 0 && monitor.x < screen.width &&
                         monitor.y < screen.height && monitor.x + monitor.width > 0 &&
                         monitor.y + monitor.height > 0;
        // Mirrored outputs share one CRTC rectangle: painting it twice would only cost time.
        bool repeat = std::any_of(visible.begin(), visible.end(), [&](const DisplayMonitor& seen) {
            return place_of(seen) == place_of(monitor);
        });
        // The first of several equal rectangles stays, with its name, and the input order is kept.
        if (on_screen && !repeat) visible.push_back(monitor);
    }
    if (visible.empty()) visible.push_back({"screen", 0, 0, screen.width, screen.height});
    return visible;
}

// Goes through the named overload so that both follow the same rules; names play no part in the
// comparison, so empty ones do.
std::vector<Rect> visible_monitors(const std::vector<Rect>& monitors, Size screen) {
    std::vector<DisplayMonitor> named;
    for (const Rect& monitor : monitors)
        named.push_back({"", monitor.x, monitor.y, monitor.width, monitor.height});
    std::vector<Rect> places;
    for (const DisplayMonitor& monitor : visible_monitors(named, screen))
        places.push_back(place_of(monitor));
    return places;
}

std::vector<DisplayMonitor> query_display_monitors(xcb_connection_t* connection,
                                                   const xcb_screen_t* screen) {
    Size size{screen->width_in_pixels, screen->height_in_pixels};
    // xcb caches this answer and owns it, so it must not go into an XcbReply, which would free it.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    // The vector type is spelled out because a bare {} would fit both overloads.
    if (!randr || !randr->present) return visible_monitors(std::vector<DisplayMonitor>{}, size);

    XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    std::vector<DisplayMonitor> monitors;
    // Version 1.4 skips the monitor request, while 2.0 passes on its major number alone.
    if (version && (version->major_version > 1 || version->minor_version >= 5))
        monitors = randr_monitors(connection, screen->root);
    // Also reached when the monitor request failed or listed nothing.
    if (monitors.empty()) monitors = randr_crtcs(connection, screen->root);
    return visible_monitors(monitors, size);
}

std::vector<Rect> query_monitors(xcb_connection_t* connection, const xcb_screen_t* screen) {
    std::vector<Rect> places;
    for (const DisplayMonitor& monitor : query_display_monitors(connection, screen))
        places.push_back(place_of(monitor));
    return places;
}

std::vector<DisplayMonitor> list_x11_monitors() {
    int screen_number = 0;
    XcbConnection connection = connect_to_x(&screen_number);
    // xcb_connect returns an object even on failure, so the error state is tested, not the
    // pointer.
    if (xcb_connection_has_error(connection.get())) return {};
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Counts down to the wanted screen: number 1 takes one step to the second root. A number past
    // the last screen runs the iterator out, and the list is then empty.
    for (; it.rem && screen_number > 0; xcb_screen_next(&it), --screen_number) {
    }
    if (!it.rem) return {};
    // The screen data belongs to the connection, which closes only after the result has been
    // built.
    return query_display_monitors(connection.get(), it.data);
}
