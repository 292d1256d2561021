// XFCE keeps a backdrop per monitor and workspace in xfconf, which xfdesktop watches.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/desktops/desktop_backends.h"
#include "platform/linux/desktops/gio_handles.h"
#include "platform/linux/desktops/session_bus.h"
#include "platform/linux/x11/x11_monitors.h"

namespace {

constexpr const char* xfconf_service = "org.xfce.Xfconf";
constexpr const char* xfconf_object = "/org/xfce/Xfconf";
constexpr const char* xfconf_interface = "org.xfce.Xfconf";
constexpr const char* channel = "xfce4-desktop";
// Serves both ways: it picks the picture properties out of xfconf's listing, and it is appended to
// build such a property's name, so the two stay in step.
constexpr const char* image_suffix = "/last-image";
// xfdesktop's image styles: 0 shows no picture, 5 fills the monitor keeping the proportions.
constexpr gint32 style_none = 0;
constexpr gint32 style_zoomed = 5;
// Upper bound for workspace_count(). Each workspace costs two bus calls per monitor when the
// properties are first made, so one monitor takes at most 64.
constexpr gint32 most_workspaces = 32;

// What xfconf says on the bus. Both xfconfd and xfdesktop are started on demand, so calls may
// start the service.
SessionBus::Reply xfconf_call(SessionBus& bus, const char* method, GVariant* parameters) {
    return bus.call(xfconf_service, xfconf_object, xfconf_interface, method, parameters, true);
}

// Compares only the end of the D-Bus error name, so the prefix before it does not matter. For
// set_xfce_backdrops() these two errors mean that nothing is stored yet, which is a case to handle
// and not a failure.
bool is_not_found(const SessionBus::Reply& reply) {
    std::string_view name = reply.error_name;
    return name.ends_with(".PropertyNotFound") || name.ends_with(".ChannelNotFound");
}

Status set_property(SessionBus& bus, const std::string& property, GVariant* value) {
    // The "v" in the format takes over the floating reference of `value`. Callers therefore pass a
    // freshly made g_variant_new_...() and must not unref it or use it again.
    SessionBus::Reply reply =
        xfconf_call(bus, "SetProperty", g_variant_new("(ssv)", channel, property.c_str(), value));
    if (!reply.ok())
        return {"xfconf " + std::string(channel) + " " + property + ": " + reply.error};
    return {};
}

// The monitor part of a backdrop property, NAME in "/backdrop/screen0/monitor<NAME>/...";
// nothing when the property has no such part.
std::optional<std::string_view> monitor_in(std::string_view property) {
    // For "/backdrop/screen0/monitorHDMI-1/workspace0/last-image" the marker is found after
    // "screen0", `start` moves past it and `end` is the next slash, which leaves "HDMI-1". The
    // result is a view into `property` and lives no longer than that text.
    constexpr std::string_view marker = "/monitor";
    std::size_t start = property.find(marker);
    if (!property.starts_with("/backdrop/screen") || start == std::string_view::npos)
        return std::nullopt;
    start += marker.size();
    std::size_t end = property.find('/', start);
    // Without a slash after the name the path stops at the monitor itself, so it is no property
    // below one.
    if (end == std::string_view::npos) return std::nullopt;
    return property.substr(start, end - start);
}

// Which of `count` pictures the backdrop property `property` gets: that of the monitor it names,
// else (monitors numbered as older xfdesktop releases did) the one of that number, else the first.
std::size_t picture_for(std::string_view property, std::span<const DisplayMonitor> monitors,
                        std::size_t count) {
    // `count` must not be zero, as it is the divisor below. With two pictures and the monitors
    // DP-1 and HDMI-1, "monitorHDMI-1" gets picture 1, "monitor3" gets 3 % 2 = 1, and
    // "monitorVGA-9", neither listed nor a number, gets picture 0.
    std::optional<std::string_view> name = monitor_in(property);
    if (!name) return 0;
    // Names are compared before numbers are tried, so a listed monitor whose name is all digits is
    // still found by its place in the list.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].name == *name) return i % count;
    std::size_t number = 0;
    auto [end, error] = std::from_chars(name->data(), name->data() + name->size(), number);
    // The whole name must be digits: for "1a" the parse succeeds but stops before the end, and the
    // property gets the first picture.
    if (error == std::errc() && end == name->data() + name->size() && !name->empty())
        return number % count;
    return 0;
}

// Asks for the window manager's setting, as the backdrop properties go by workspace. A failed call
// or a value that is no int32 counts as one workspace, so the picture is still set on the first.
gint32 workspace_count(SessionBus& bus) {
    SessionBus::Reply reply =
        xfconf_call(bus, "GetProperty", g_variant_new("(ss)", "xfwm4", "/general/workspace_count"));
    if (!reply.ok()) return 1;
    // The reply is a tuple holding a variant, so the number is unpacked in two steps: the tuple's
    // first child, then what that variant holds.
    GVariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
    GVariantPtr count(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return 1;
    return std::clamp(g_variant_get_int32(count.get()), 1, most_workspaces);
}

}  // namespace

// Works in one of two ways. When xfconf already has picture properties, each of them is
// overwritten and no new ones are made; otherwise a style and a picture are written for each
// monitor and workspace. Both ways stop at the first failed write, and what was written before it
// stays.
Status set_xfce_backdrops(std::span<const std::string> image_paths,
                          std::span<const DisplayMonitor> monitors) {
    if (image_paths.empty()) return {"no picture to set"};
    SessionBus bus;
    if (!bus.connected()) return {bus.error()};

    // One call fetches everything below "/backdrop", so the properties to change are known before
    // the first write.
    SessionBus::Reply all =
        xfconf_call(bus, "GetAllProperties", g_variant_new("(ss)", channel, "/backdrop"));
    if (!all.ok() && !is_not_found(all)) return {"xfconf: " + all.error};

    std::vector<std::string> image_properties;
    std::vector<std::string> unstyled;  // image-style properties that show no picture
    if (all.ok()) {
        GVariantPtr properties(g_variant_get_child_value(all.value.get(), 0));
        GVariantIter iter;
        g_variant_iter_init(&iter, properties.get());
        const gchar* name = nullptr;
        GVariant* raw_value = nullptr;
        // "&s" lends the name from the listing's own memory, while "v" gives a new reference to
        // the value. So the value goes into a GVariantPtr on each round, and the names to keep are
        // copied into the vectors.
        while (g_variant_iter_next(&iter, "{&sv}", &name, &raw_value)) {
            GVariantPtr value(raw_value);
            std::string_view property = name;
            if (property.ends_with(image_suffix)) {
                image_properties.emplace_back(property);
            } else if (property.ends_with("/image-style") &&
                       g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32) &&
                       g_variant_get_int32(value.get()) == style_none) {
                unstyled.emplace_back(property);
            }
        }
    }

    if (!image_properties.empty()) {
        for (const std::string& property : image_properties) {
            const std::string& picture =
                image_paths[picture_for(property, monitors, image_paths.size())];
            if (Status status = set_property(bus, property, g_variant_new_string(picture.c_str()));
                !status.ok())
                return status;
        }
        // A style of none would hide the picture just written, so it is changed to zoomed. Other
        // styles are the user's choice and stay as they are.
        for (const std::string& property : unstyled) {
            std::string monitor = property.substr(0, property.rfind('/'));
            // A style is touched only if its own folder also has a picture:
            // ".../workspace0/image-style" is cut at the last slash and
            // ".../workspace0/last-image" looked up.
            bool has_image = std::find(image_properties.begin(), image_properties.end(),
                                       monitor + image_suffix) != image_properties.end();
            if (has_image)
                if (Status status = set_property(bus, property, g_variant_new_int32(style_zoomed));
                    !status.ok())
                    return status;
        }
        return {};
    }

    // xfdesktop writes these itself the first time it runs; until then, make them as it would,
    // naming each monitor as RandR does.
    std::vector<DisplayMonitor> listed;
    if (monitors.empty()) {
        // `monitors` is only a view, so `listed` is declared outside this block to keep the names
        // alive through the loops below.
        listed = list_x11_monitors();
        monitors = listed;
    }
    if (monitors.empty())
        return {"xfconf has no backdrop yet and no monitor was found on the X display"};
    gint32 workspaces = workspace_count(bus);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // Pictures are dealt out in turn: with three monitors and two pictures, the monitors get
        // 0, 1 and 0.
        const std::string& picture = image_paths[i % image_paths.size()];
        for (gint32 workspace = 0; workspace < workspaces; ++workspace) {
            std::string base = "/backdrop/screen0/monitor" + monitors[i].name + "/workspace" +
                               std::to_string(workspace);
            // The style goes first, so it is already in place when the picture's own property
            // changes.
            if (Status status =
                    set_property(bus, base + "/image-style", g_variant_new_int32(style_zoomed));
                !status.ok())
                return status;
            if (Status status =
                    set_property(bus, base + image_suffix, g_variant_new_string(picture.c_str()));
                !status.ok())
                return status;
        }
    }
    return {};
}
