/*
 * Finds where the monitors of an X screen are by asking sources in turn, from the most exact to
 * the least. query_monitors first checks that the server has RandR, then asks for the monitor
 * list, and turns to the CRTCs if that gave nothing. Both helpers report failure as an empty list,
 * so an error and "no monitors" lead to the same next step. The result passes through
 * visible_monitors, which ensures that callers get at least one rectangle.
 */
#include "platform/linux/x11_monitors.h"

#include <xcb/randr.h>

#include <algorithm>

#include "platform/linux/x11_handles.h"

namespace {

std::vector<Rect> randr_monitors(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<Rect> monitors;
    // The 1 asks for active monitors only. Errors are not fetched: a failed request gives a null
    // reply, hence an empty list, and query_monitors goes on to the CRTCs.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply) return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it))
        monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    return monitors;
}

std::vector<Rect> randr_crtcs(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<Rect> monitors;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) return monitors;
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
        // A CRTC without a mode is switched off and shows nothing. A reply that failed is skipped,
        // so the other CRTCs still count.
        if (crtc && crtc->mode != XCB_NONE)
            monitors.push_back({crtc->x, crtc->y, crtc->width, crtc->height});
    }
    return monitors;
}

}  // namespace

std::vector<Rect> visible_monitors(const std::vector<Rect>& monitors, Size screen) {
    std::vector<Rect> visible;
    for (const Rect& monitor : monitors) {
        // On a 1920x1080 screen, a monitor at x = 1920 starts just past the right edge and is
        // dropped, while one at x = -100 with width 200 still shows 100 columns and is kept.
        bool on_screen = monitor.width > 0 && monitor.height > 0 && monitor.x < screen.width &&
                         monitor.y < screen.height && monitor.x + monitor.width > 0 &&
                         monitor.y + monitor.height > 0;
        // Mirrored outputs share one CRTC rectangle: painting it twice would only cost time.
        if (on_screen && std::find(visible.begin(), visible.end(), monitor) == visible.end())
            visible.push_back(monitor);
    }
    if (visible.empty()) visible.push_back({0, 0, screen.width, screen.height});
    return visible;
}

std::vector<Rect> query_monitors(xcb_connection_t* connection, const xcb_screen_t* screen) {
    Size size{screen->width_in_pixels, screen->height_in_pixels};
    // This reply belongs to the connection's own cache and must not be freed, so it is not put in
    // an XcbReply.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present) return visible_monitors({}, size);

    XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    std::vector<Rect> monitors;
    // The monitor request came with RandR 1.5, so a server that answers 1.4 goes straight to the
    // CRTCs.
    if (version && (version->major_version > 1 || version->minor_version >= 5))
        monitors = randr_monitors(connection, screen->root);
    if (monitors.empty()) monitors = randr_crtcs(connection, screen->root);
    return visible_monitors(monitors, size);
}
