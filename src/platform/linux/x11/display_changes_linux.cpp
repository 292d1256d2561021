#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display_changes.h"
#include "platform/linux/desktops/desktop_detection.h"
#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/x11_root_painter.h"

namespace {

// How often the monitors are asked for besides the RandR events: a monitor defined with
// `xrandr --setmonitor` changes without one.
constexpr int poll_interval_ms = 500;

struct Layout {
    std::vector<Rect> monitors;
    int width = 0;
    int height = 0;
    bool operator==(const Layout&) const = default;
};

Layout read_layout(xcb_connection_t* connection, const xcb_screen_t* screen) {
    Layout layout;
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, screen->root), nullptr));
    if (geometry) {
        layout.width = geometry->width;
        layout.height = geometry->height;
    }
    layout.monitors = query_monitors(connection, screen);
    return layout;
}

}  // namespace

struct DisplayChangeWatcher::State {
    std::function<void()> changed;
    XcbConnection connection{nullptr};
    const xcb_screen_t* screen = nullptr;
    int wake_read = -1, wake_write = -1;  // a pipe that ends the watching
    // The layout as last seen; read before the constructor returns, so that a change made right
    // after it (while the program starts, say) is seen as one.
    Layout last;
    std::thread thread;

    ~State() {
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }

    void watch() {
        xcb_connection_t* x = connection.get();
        const int x_fd = xcb_get_file_descriptor(x);
        for (;;) {
            pollfd fds[2] = {{wake_read, POLLIN, 0}, {x_fd, POLLIN, 0}};
            if (::poll(fds, 2, poll_interval_ms) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            // The events only say "look again"; what changed is read below.
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(x)}) {
            }
            if (xcb_connection_has_error(x)) return;
            Layout now = read_layout(x, screen);
            if (now == last) continue;
            last = std::move(now);
            changed();
        }
    }
};

DisplayChangeWatcher::DisplayChangeWatcher(std::function<void()> changed)
    : state_(std::make_unique<State>()) {
    int screen_number = 0;
    state_->connection = connect_to_x(&screen_number);
    xcb_connection_t* x = state_->connection.get();
    if (xcb_connection_has_error(x)) return;  // no display: nothing to watch
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (; roots.rem && screen_number > 0; xcb_screen_next(&roots), --screen_number) {
    }
    if (!roots.rem) return;
    state_->screen = roots.data;
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(x, &xcb_randr_id);
        randr && randr->present) {
        xcb_randr_select_input(x, state_->screen->root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        xcb_flush(x);
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    state_->wake_read = pipe_fds[0];
    state_->wake_write = pipe_fds[1];
    state_->changed = std::move(changed);
    state_->last = read_layout(x, state_->screen);
    state_->thread = std::thread([state = state_.get()] { state->watch(); });
}

DisplayChangeWatcher::~DisplayChangeWatcher() {
    if (!state_->thread.joinable()) return;
    char wake = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->wake_write, &wake, 1);
    state_->thread.join();
}

bool repaint_wallpaper(std::span<const std::string> image_paths, Status& status) {
    // In a Wayland session the X server is Xwayland: its root window is never seen, and the
    // compositor's background layer follows the outputs by itself.
    if (is_wayland_session(read_desktop_environment())) return false;
    // Desktops that draw the wallpaper themselves follow their monitors on their own; the root
    // pixmap is ours to redo only while it is the one we painted.
    if (!root_shows_our_wallpaper()) return false;
    status = paint_root_window(image_paths);
    return true;
}
