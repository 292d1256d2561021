/*
 * Answers questions about an X display by sending XCB requests on one connection and waiting for
 * each reply. Most lookups go through property(), which fetches a window property, and
 * values_of(), which turns it into a vector that is empty when the property is missing or has
 * another format. A window may vanish between two requests, so failed replies mostly become empty
 * values, false or nullopt, and exceptions are left for a failed connection, screen read or
 * wallpaper change. The free functions at the end work on captured pictures: they find a menu
 * entry between the separator lines, and choose_menu_entry() clicks it through xdotool.
 */
#include "desktop_probe.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "child_process.h"
#include "support/wait_until.h"

namespace {

// One pixel of a Z-format image of a 24 or 32-bit TrueColor drawable (Xvfb: 32 bits a pixel,
// least significant byte first) as 0xRRGGBB.
std::uint32_t rgb_at(const std::uint8_t* pixel) {
    // The widening casts come before the shifts. Bytes 0x33, 0x22, 0x11 in memory are blue, green
    // and red, and give 0x112233.
    return static_cast<std::uint32_t>(pixel[2]) << 16 | static_cast<std::uint32_t>(pixel[1]) << 8 |
           pixel[0];
}

}  // namespace

DesktopProbe::DesktopProbe(const std::string& display)
    : connection_(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect returns a connection object even when it fails, so the error state has to be
    // asked for instead of testing for null.
    if (xcb_connection_has_error(connection_.get()))
        throw std::runtime_error("cannot connect to " + display);
    // The root of the first screen is used. The preferred screen number was not requested above,
    // so a screen suffix in the display name has no effect on this choice.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
}

xcb_atom_t DesktopProbe::atom(const char* name) {
    // The 0 is only_if_exists: a name the server does not know yet is created, so a lookup before
    // the window manager or tray has started still gives a usable atom. Nothing is cached, and
    // each call costs a round trip.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_.get(),
        xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

namespace {

XcbReply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window,
                                            xcb_atom_t name, xcb_atom_t type) {
    // The first 0 leaves the property in place after the read. The length limit counts 32-bit
    // units, so up to 256 KiB come back and a longer value is cut. If the property exists with a
    // type other than the one asked for, the server sends no value bytes.
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1 << 16), nullptr));
}

// Copies a property's value into a vector of T, so the result outlives the reply it came from. T
// has to match the width the property was stored with: char for format 8, a 32-bit integer for
// format 32.
template <class T>
std::vector<T> values_of(const XcbReply<xcb_get_property_reply_t>& reply) {
    // A property that does not exist is answered with format 0, so it ends here as an empty
    // vector, just as a failed request does.
    if (!reply || reply->format != sizeof(T) * 8) return {};
    const T* begin = static_cast<const T*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 12 bytes of format 32 give 12 / 4 = 3 elements.
    return std::vector<T>(begin, begin + xcb_get_property_value_length(reply.get()) / sizeof(T));
}

}  // namespace

// Returns the title as raw bytes, with no conversion between encodings. It is empty both for a
// window without a title and for one that no longer exists.
std::string DesktopProbe::window_name(xcb_window_t window) {
    auto text_of = [](const XcbReply<xcb_get_property_reply_t>& reply) {
        if (!reply || reply->format != 8) return std::string();
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    };
    std::string name =
        text_of(property(connection_.get(), window, atom("_NET_WM_NAME"), atom("UTF8_STRING")));
    // WM_NAME is the older property and is stored under several text types, hence XCB_ATOM_ANY. It
    // is asked for when the UTF-8 name is missing or empty.
    if (name.empty())
        name = text_of(property(connection_.get(), window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY));
    return name;
}

bool DesktopProbe::viewable(xcb_window_t window) {
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
    // Viewable is stricter than mapped: a mapped window inside an unmapped parent is reported as
    // unviewable and gives false here. So does a window that has been destroyed.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> DesktopProbe::children(xcb_window_t window) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(
        connection_.get(), xcb_query_tree(connection_.get(), window), nullptr));
    if (!tree) return {};
    // The pointer leads into the reply, which is freed on return, so the ids are copied. The
    // server lists children from the bottom of the stack to the top.
    const xcb_window_t* begin = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(begin, begin + xcb_query_tree_children_length(tree.get()));
}

bool DesktopProbe::is_tray_host(xcb_window_t window) {
    // WM_CLASS is two strings, instance and class; trayer's panel is ("panel", "trayer").
    auto reply = property(connection_.get(), window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    std::vector<char> text = values_of<char>(reply);
    // The string is built from the whole range, embedded NULs included, so the search reaches past
    // the instance name into the class. A match in either part is enough.
    return std::string(text.begin(), text.end()).find("trayer") != std::string::npos;
}

bool DesktopProbe::window_manager_running() {
    // The property can outlive a window manager that has died. Reading the name of the window it
    // points to tells the cases apart: a destroyed window yields an empty name and so false.
    auto check = values_of<std::uint32_t>(
        property(connection_.get(), root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW));
    return !check.empty() && !window_name(check.front()).empty();
}

bool DesktopProbe::tray_host_running() {
    // A tray host announces itself by owning this selection, so the check needs no knowledge of
    // which tray program runs or of its windows.
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection_.get(), xcb_get_selection_owner(connection_.get(), atom("_NET_SYSTEM_TRAY_S0")),
        nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

std::vector<xcb_window_t> DesktopProbe::managed_windows(const std::string& title) {
    std::vector<xcb_window_t> named;
    // values_of() hands back its own vector, so the loop does not depend on the property reply,
    // which is a temporary. Without a window manager the list is missing and the result is empty.
    for (std::uint32_t window : values_of<std::uint32_t>(
             property(connection_.get(), root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)))
        if (window_name(window) == title) named.push_back(window);
    return named;
}

std::vector<xcb_window_t> DesktopProbe::shown_windows(const std::string& title) {
    std::vector<xcb_window_t> shown;
    // Filters managed_windows(), so a window the window manager does not list, such as a popup
    // menu, is left out even when it is visible.
    for (xcb_window_t window : managed_windows(title))
        if (viewable(window)) shown.push_back(window);
    return shown;
}

std::string DesktopProbe::window_class(xcb_window_t window) {
    auto reply = property(connection_.get(), window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!reply || reply->format != 8) return "";
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // strnlen stops at the NUL after the instance, so "panel\0trayer\0" gives "panel". The bound
    // keeps it inside the value when no NUL is stored.
    return std::string(value, strnlen(value, xcb_get_property_value_length(reply.get())));
}

std::string DesktopProbe::class_name(xcb_window_t window) {
    // WM_CLASS holds two strings, each ending in a NUL: the instance, then the class.
    auto reply = property(connection_.get(), window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!reply || reply->format != 8) return "";
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const std::string both(value, xcb_get_property_value_length(reply.get()));
    const std::size_t split = both.find('\0');
    if (split == std::string::npos) return "";
    // For "panel\0trayer\0" split is 5 and the next NUL is at 12, so 12 - 5 - 1 = 6 characters
    // from position 6 give "trayer". If the closing NUL is missing, find returns npos, the count
    // becomes huge and substr stops at the end of the string.
    return both.substr(split + 1, both.find('\0', split + 1) - split - 1);
}

bool DesktopProbe::has_icon(xcb_window_t window) {
    // One value is enough: the icon's size and pixels are not examined, so an icon cut short by
    // property()'s length limit still counts.
    return !values_of<std::uint32_t>(
                property(connection_.get(), window, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL))
                .empty();
}

std::vector<xcb_window_t> DesktopProbe::tray_icons(const std::string& title) {
    return tray_icons_where([&](xcb_window_t window) { return window_name(window) == title; });
}

std::vector<xcb_window_t> DesktopProbe::tray_icons_of_class(const std::string& instance) {
    return tray_icons_where([&](xcb_window_t window) { return window_class(window) == instance; });
}

// Walks the whole window tree from the root and collects the viewable windows that `wanted`
// accepts at or below a tray host. The full walk finds the host whether it is a child of the root
// or sits inside another window.
std::vector<xcb_window_t> DesktopProbe::tray_icons_where(
    const std::function<bool(xcb_window_t)>& wanted) {
    std::vector<xcb_window_t> icons;
    // A std::function, because the lambda has to call itself by name. `in_tray` is handed down, so
    // a window nested several levels inside the host still counts as being in the tray.
    std::function<void(xcb_window_t, bool)> visit = [&](xcb_window_t window, bool in_tray) {
        for (xcb_window_t child : children(window)) {
            // Once inside the host the left side is true and the WM_CLASS request is skipped for
            // the deeper windows. The host itself is also put to `wanted`.
            bool child_in_tray = in_tray || is_tray_host(child);
            if (child_in_tray && wanted(child) && viewable(child)) icons.push_back(child);
            visit(child, child_in_tray);
        }
    };
    visit(root_, false);
    return icons;
}

std::optional<xcb_window_t> DesktopProbe::popup(const std::string& title) {
    // Looking at the root's direct children is enough: window managers leave override-redirect
    // windows alone, so these are not moved into a frame. With several matches the lowest in the
    // stack is returned.
    for (xcb_window_t window : children(root_)) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
        // One attributes reply serves both tests, and the title, which costs further requests, is
        // fetched last.
        if (attributes && attributes->override_redirect &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && window_name(window) == title)
            return window;
    }
    return std::nullopt;
}

xcb_window_t DesktopProbe::active_window() {
    auto active = values_of<std::uint32_t>(
        property(connection_.get(), root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
    // XCB_WINDOW_NONE covers both a missing property and a window manager that reports no active
    // window.
    return active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active.front();
}

std::optional<std::uint32_t> DesktopProbe::process_of(xcb_window_t window) {
    // The id is whatever the client wrote into the property; it is not checked against a running
    // process.
    auto pid = values_of<std::uint32_t>(
        property(connection_.get(), window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL));
    if (pid.empty()) return std::nullopt;
    return pid.front();
}

std::string DesktopProbe::Area::text() const {
    // An area of 300 by 200 at 10, 20 becomes "300x200+10+20". A negative position keeps its sign
    // after the plus, as in "+-5".
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

std::string DesktopProbe::describe_windows(const std::string& title) {
    // Read once before the walk, so the windows below are compared with the same list.
    std::vector<std::uint32_t> managed = values_of<std::uint32_t>(
        property(connection_.get(), root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
    std::string text = "\n--- windows titled '" + title + "' ---\n";
    // Walks the tree instead of the managed list, so tray icons, popups and hidden windows with
    // the title show up too.
    std::function<void(xcb_window_t)> visit = [&](xcb_window_t window) {
        for (xcb_window_t child : children(window)) {
            if (window_name(child) == title) {
                bool listed = std::find(managed.begin(), managed.end(), child) != managed.end();
                text += std::to_string(child) + ": " + area_of(child).text() +
                        (viewable(child) ? " viewable" : " not viewable") +
                        (listed ? ", managed" : ", not managed") + "\n";
            }
            visit(child);
        }
    };
    visit(root_);
    return text + "active window: " + std::to_string(active_window()) + "\n";
}

// Takes the size from the window's geometry and the position from a coordinate translation,
// because the geometry's own x and y are relative to the parent, which may be a window manager's
// frame. If either request fails, the area is all zeros.
DesktopProbe::Area DesktopProbe::area_of(xcb_window_t window) {
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
        connection_.get(), xcb_get_geometry(connection_.get(), window), nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_.get(), xcb_translate_coordinates(connection_.get(), window, root_, 0, 0),
        nullptr));
    if (!geometry || !origin) return {};
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::optional<std::uint32_t> DesktopProbe::wallpaper_at(int x, int y) {
    // Reads the pixmap that the root property names, not the screen, so windows lying over the
    // point do not affect the answer.
    auto pixmap = values_of<std::uint32_t>(
        property(connection_.get(), root_, atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP));
    if (pixmap.empty()) return std::nullopt;
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_.get(),
        xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap.front(),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr));
    // A stale pixmap id or a point outside the pixmap makes the request fail and gives nullopt,
    // the same answer as no wallpaper. The length test guards the bytes rgb_at() reads.
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    return rgb_at(xcb_get_image_data(image.get()));
}

std::uint32_t DesktopProbe::screen_at(int x, int y) {
    // An image of the root window includes the visible windows above it, so this is the colour on
    // the display and not necessarily the wallpaper.
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_.get(),
        xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        throw std::runtime_error("cannot read the screen at " + std::to_string(x) + "," +
                                 std::to_string(y));
    return rgb_at(xcb_get_image_data(image.get()));
}

// Draws a pixmap of one colour, publishes it in the two root properties, makes it the root's
// background and repaints. wallpaper_at() then finds it through the property and screen_at() on
// the uncovered desktop.
void DesktopProbe::set_other_wallpaper(std::uint32_t rgb) {
    xcb_connection_t* x = connection_.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, root_), nullptr));
    if (!geometry) throw std::runtime_error("cannot read the root window's size");
    const xcb_pixmap_t pixmap = xcb_generate_id(x);
    // The pixmap has the root's depth, which a background pixmap must share with its window, and
    // the root's full size, so one copy covers the whole screen without tiling.
    xcb_create_pixmap(x, screen->root_depth, pixmap, root_, geometry->width, geometry->height);
    const xcb_gcontext_t gc = xcb_generate_id(x);
    // The colour is used directly as a pixel value, which fits the 0xRRGGBB TrueColor layout that
    // rgb_at() also assumes.
    xcb_create_gc(x, gc, pixmap, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t all{0, 0, geometry->width, geometry->height};
    xcb_poly_fill_rectangle(x, pixmap, gc, 1, &all);
    // The graphics context is needed for the fill alone. The pixmap is not freed, since the
    // properties set next carry its id and readers will ask the server for it.
    xcb_free_gc(x, gc);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root_, atom(name), XCB_ATOM_PIXMAP, 32, 1,
                            &pixmap);
    xcb_change_window_attributes(x, root_, XCB_CW_BACK_PIXMAP, &pixmap);
    // Changing the background does not repaint what is already shown. Clearing does, and a width
    // and height of 0 reach to the window's far edges.
    xcb_clear_area(x, 0, root_, 0, 0, 0, 0);
    // A round trip: everything above has reached the server when it answers.
    XcbReply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
}

// Copies the window's pixels as RGBA. The window has to be viewable and lie within the screen, or
// the server refuses the request; whatever overlaps it may appear in the picture. On failure the
// picture is returned as it was constructed.
TestPicture DesktopProbe::capture(xcb_window_t window) {
    Area area = area_of(window);
    XcbReply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection_.get(),
                            xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                                          0, static_cast<std::uint16_t>(area.width),
                                          static_cast<std::uint16_t>(area.height), ~0u),
                            nullptr));
    TestPicture picture;
    if (!image) return picture;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const std::size_t pixels = static_cast<std::size_t>(area.width) * area.height;
    // The loop below reads four bytes a pixel, so a 200 by 100 window needs 80000 bytes. The size
    // fields are filled in after this test, so a failed capture does not claim pixels it lacks.
    if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < pixels * 4)
        return picture;
    picture.width = area.width;
    picture.height = area.height;
    picture.rgba.reserve(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* pixel = data + i * 4;
        // Swaps blue and red into RGBA order. The fourth byte from the server is not used, and
        // alpha is fixed at 255, which is opaque.
        picture.rgba.insert(picture.rgba.end(), {pixel[2], pixel[1], pixel[0], 255});
    }
    return picture;
}

// Works in three steps: find the separator rows in the picture, find the entry's group and place
// in `layout`, then compute the middle of its slot. It relies on the entries of one group being
// equally high.
std::optional<int> menu_entry_offset(const TestPicture& menu,
                                     const std::vector<std::string>& layout,
                                     const std::string& entry, std::string& why) {
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &menu.rgba[(static_cast<std::size_t>(y) * menu.width + x) * 4];
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    // Also keeps an empty picture from the code below, where max_element would have no colour to
    // return and pixel() does no bounds check.
    if (menu.width < 8 || menu.height < 8) {
        why = "the menu could not be captured";
        return std::nullopt;
    }
    // The colour with the most pixels is taken as the background, so no theme colour has to be
    // known here.
    std::map<std::uint32_t, int> counts;
    for (int y = 0; y < menu.height; ++y)
        for (int x = 0; x < menu.width; ++x) ++counts[pixel(x, y)];
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    // Rows that one colour other than the background crosses in the middle half.
    auto line_row = [&](int y) {
        const std::uint32_t first = pixel(menu.width / 4, y);
        if (first == background) return false;
        // In a menu 200 wide this compares columns 50 to 149. A row of text normally fails because
        // background shows between the letters, while margins at the ends of a separator lie
        // outside the span.
        for (int x = menu.width / 4; x < menu.width * 3 / 4; ++x)
            if (pixel(x, y) != first) return false;
        return true;
    };
    // Separators: runs of at most four such rows, away from the frame at the top and bottom.
    std::vector<std::pair<int, int>> separators;  // first row, row after
    for (int y = 0; y < menu.height;) {
        if (!line_row(y)) {
            ++y;
            continue;
        }
        int end = y;
        while (end < menu.height && line_row(end)) ++end;
        // A line on rows 40 and 41 is stored as (40, 42). Thicker runs are not separators, and
        // runs within four rows of the top or bottom may belong to the frame.
        if (end - y <= 4 && y >= 4 && end <= menu.height - 4) separators.emplace_back(y, end);
        y = end;
    }
    const auto expected = std::count(layout.begin(), layout.end(), "");
    // A different count means the groups cannot be matched to the layout, for example while the
    // menu is half drawn. Stopping here also keeps the separators[] lookups below in range.
    if (static_cast<long>(separators.size()) != expected) {
        why = "found " + std::to_string(separators.size()) + " separators in the menu, not " +
              std::to_string(expected);
        return std::nullopt;
    }
    // The entries of each stretch between separators.
    std::size_t group = 0;
    // n separators part the menu into n + 1 groups. tray_menu_layout gives sizes 1, 5 and 1.
    std::vector<int> group_sizes(separators.size() + 1, 0);
    std::optional<std::pair<std::size_t, int>> found;  // group, place in it
    for (const std::string& item : layout) {
        if (item.empty()) {
            ++group;
            continue;
        }
        // The added bars make whole texts match: "Resume Loop" is found in "|Pause Loop|Resume
        // Loop|", but "Loop" is not. If an entry occurs twice in the layout, the last one wins.
        std::string texts = "|" + item + "|";
        if (texts.find("|" + entry + "|") != std::string::npos)
            found = std::pair{group, group_sizes[group]};
        ++group_sizes[group];
    }
    if (!found) {
        why = "the menu has no entry \"" + entry + "\"";
        return std::nullopt;
    }
    // The first group starts at the menu's top and the last ends at its bottom; the others lie
    // between two separators.
    const int top = found->first == 0 ? 0 : separators[found->first - 1].second;
    const int bottom =
        found->first == separators.size() ? menu.height : separators[found->first].first;
    const int count = group_sizes[found->first];
    // The middle of slot `place` out of `count`. With a group from row 32 to 152, five entries and
    // place 3, this is 32 + 120 * 7 / 10 = 116. `count` is at least 1, because the found entry was
    // counted.
    return top + (bottom - top) * (2 * found->second + 1) / (2 * count);
}

std::string choose_menu_entry(DesktopProbe& probe, xcb_window_t menu, const std::string& entry,
                              std::chrono::steady_clock::time_point* clicked) {
    DesktopProbe::Area area = probe.area_of(menu);
    // 20 pixels to the left of the menu if there is room, otherwise 20 to the right: x = 500 gives
    // 480, while x = 10 with a width of 200 gives 230.
    const std::string away_x = std::to_string(area.x > 40 ? area.x - 20 : area.x + area.width + 20);
    if (run_tool({"xdotool", "mousemove", away_x, std::to_string(area.centre_y())}) != 0)
        return "xdotool could not move the pointer";
    std::string why;
    std::optional<int> offset;
    // The menu may still be drawing itself.
    wait_until(
        [&] {
            // Captures afresh on each try and keeps the result in `offset`. When time runs out,
            // `why` holds the reason from the last try.
            return (offset = menu_entry_offset(probe.capture(menu), tray_menu_layout, entry, why))
                .has_value();
        },
        std::chrono::seconds(5));
    if (!offset) return why + " (menu at " + area.text() + ")";
    // The offset counts from the menu's top, while xdotool takes screen coordinates, so the menu's
    // y is added.
    if (run_tool({"xdotool", "mousemove", std::to_string(area.centre_x()),
                  std::to_string(area.y + *offset)}) != 0)
        return "xdotool could not move to the menu entry";
    // Taken after the pointer has arrived and before the click is launched, so a caller's timing
    // leaves out the search for the entry but includes xdotool's own start.
    if (clicked) *clicked = std::chrono::steady_clock::now();
    if (run_tool({"xdotool", "click", "1"}) != 0) return "xdotool could not click the menu entry";
    return "";
}

int pixels_of(const TestPicture& picture, std::uint32_t rgb) {
    int count = 0;
    // Writing the bound as i + 3 < size handles an empty picture without underflow and skips an
    // incomplete last pixel. Alpha is not compared.
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const std::uint32_t pixel = std::uint32_t{picture.rgba[i]} << 16 |
                                    std::uint32_t{picture.rgba[i + 1]} << 8 | picture.rgba[i + 2];
        if (pixel == rgb) ++count;
    }
    return count;
}
