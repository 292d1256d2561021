// XFCE keeps a backdrop per monitor and workspace in xfconf, which xfdesktop watches.
#include <gio/gio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

#include "platform/linux/desktop_backends.h"
#include "platform/linux/gio_handles.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/x11_handles.h"

namespace {

constexpr const char* xfconf_service = "org.xfce.Xfconf";
constexpr const char* xfconf_object = "/org/xfce/Xfconf";
constexpr const char* xfconf_interface = "org.xfce.Xfconf";
constexpr const char* channel = "xfce4-desktop";
constexpr const char* image_suffix = "/last-image";
// xfdesktop's image styles: 0 shows no picture, 5 fills the monitor keeping the proportions.
constexpr gint32 style_none = 0;
constexpr gint32 style_zoomed = 5;
// Caps the workspaces that set_xfce_backdrop writes properties for, since each one costs two bus
// calls per monitor.
constexpr gint32 most_workspaces = 32;

// What xfconf says on the bus. Both xfconfd and xfdesktop are started on demand, so calls may
// start the service.
SessionBus::Reply xfconf_call(SessionBus& bus, const char* method, GVariant* parameters) {
    return bus.call(xfconf_service, xfconf_object, xfconf_interface, method, parameters, true);
}

// Tells "nothing stored yet" from a real failure. Only the end of the error name is compared, so
// the prefix before the last dot does not matter.
bool is_not_found(const SessionBus::Reply& reply) {
    std::string_view name = reply.error_name;
    return name.ends_with(".PropertyNotFound") || name.ends_with(".ChannelNotFound");
}

// `value` may be a fresh floating variant: g_variant_new takes it over through the "v", so callers
// must not unref it afterwards.
Status set_property(SessionBus& bus, const std::string& property, GVariant* value) {
    SessionBus::Reply reply =
        xfconf_call(bus, "SetProperty", g_variant_new("(ssv)", channel, property.c_str(), value));
    if (!reply.ok())
        return {"xfconf " + std::string(channel) + " " + property + ": " + reply.error};
    return {};
}

// The names xfdesktop gives monitors: the RandR monitors (output names unless the user made
// monitors of their own), else the outputs that show something.
std::vector<std::string> monitor_names() {
    std::vector<std::string> names;
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* x = connection.get();
    // xcb_connect returns a connection object even when it fails, so the error state has to be
    // tested rather than the pointer. Without a display the list stays empty, which
    // set_xfce_backdrop reports.
    if (xcb_connection_has_error(x)) return names;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(x, &xcb_randr_id);
    if (!randr || !randr->present) return names;
    // The root of the first screen, in line with the fixed "screen0" in the property paths that
    // set_xfce_backdrop builds.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(x, xcb_randr_query_version(x, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
        XcbReply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(x, xcb_randr_get_monitors(x, root, 1), nullptr));
        if (monitors) {
            // A monitor's name comes as an atom, which takes a further request to turn into text.
            // These requests are all sent before the first answer is awaited, so the names cost
            // one round trip together.
            std::vector<xcb_get_atom_name_cookie_t> cookies;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                cookies.push_back(xcb_get_atom_name(x, it.data->name));
            for (auto cookie : cookies) {
                XcbReply<xcb_get_atom_name_reply_t> name(
                    xcb_get_atom_name_reply(x, cookie, nullptr));
                // The text in the reply has no terminating zero, so its length must be passed
                // along.
                if (name)
                    names.emplace_back(xcb_get_atom_name_name(name.get()),
                                       xcb_get_atom_name_name_length(name.get()));
            }
        }
    }
    // Names found here win; the outputs below are asked only when RandR is older than 1.5, or when
    // its monitor list failed or gave no names.
    if (!names.empty()) return names;

    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            x, xcb_randr_get_screen_resources_current(x, root), nullptr));
    if (!resources) return names;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
            x, xcb_randr_get_output_info(x, outputs[i], resources->config_timestamp), nullptr));
        // An output without a CRTC is unplugged or switched off, so it gets no backdrop.
        if (output && output->crtc != XCB_NONE)
            names.emplace_back(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                xcb_randr_get_output_info_name_length(output.get()));
    }
    return names;
}

// Any doubt gives 1: a failed call, such as when the property was never set, or a value of another
// type. Otherwise the count is held to the range 1 to 32, so 0 becomes 1 and 100 becomes 32.
gint32 workspace_count(SessionBus& bus) {
    SessionBus::Reply reply =
        xfconf_call(bus, "GetProperty", g_variant_new("(ss)", "xfwm4", "/general/workspace_count"));
    if (!reply.ok()) return 1;
    // The answer is a tuple holding a variant, so there are two layers to open before the number
    // itself can be read.
    GVariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
    GVariantPtr count(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return 1;
    return std::clamp(g_variant_get_int32(count.get()), 1, most_workspaces);
}

}  // namespace

// Works in one of two ways. If xfconf already lists backdrop images, each of them is pointed at
// the new picture and the styles that hide it are changed. If it lists none, the properties are
// created for each monitor and workspace. The first call that fails ends the work with its error,
// and properties set before it keep their new values.
Status set_xfce_backdrop(const std::string& image_path) {
    SessionBus bus;
    if (!bus.connected()) return {bus.error()};

    SessionBus::Reply all =
        xfconf_call(bus, "GetAllProperties", g_variant_new("(ss)", channel, "/backdrop"));
    // A missing channel or property is no failure here: it leaves both lists empty, which leads to
    // the creation of the properties further down.
    if (!all.ok() && !is_not_found(all)) return {"xfconf: " + all.error};

    std::vector<std::string> image_properties;
    std::vector<std::string> unstyled;  // image-style properties that show no picture
    if (all.ok()) {
        GVariantPtr properties(g_variant_get_child_value(all.value.get(), 0));
        GVariantIter iter;
        g_variant_iter_init(&iter, properties.get());
        const gchar* name = nullptr;
        GVariant* raw_value = nullptr;
        // "&s" lends a pointer into `properties`, so names are copied into the lists. "v" hands
        // over a new reference on each pass, which GVariantPtr releases.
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
        // Images are set before styles, so a backdrop that was hidden already has the new picture
        // when it is switched on.
        for (const std::string& property : image_properties)
            if (Status status =
                    set_property(bus, property, g_variant_new_string(image_path.c_str()));
                !status.ok())
                return status;
        for (const std::string& property : unstyled) {
            // Cutting at the last slash gives the shared parent:
            // "/backdrop/screen0/monitorHDMI-1/workspace0/image-style" becomes ".../workspace0",
            // and with the suffix ".../workspace0/last-image". The style is changed only if that
            // image was among those just set. Styles other than 0 are never collected, so a user's
            // choice of tiled or centred stays.
            std::string monitor = property.substr(0, property.rfind('/'));
            bool has_image = std::find(image_properties.begin(), image_properties.end(),
                                       monitor + image_suffix) != image_properties.end();
            if (has_image)
                if (Status status = set_property(bus, property, g_variant_new_int32(style_zoomed));
                    !status.ok())
                    return status;
        }
        return {};
    }

    // xfdesktop writes these itself the first time it runs; until then, make them as it would.
    std::vector<std::string> monitors = monitor_names();
    if (monitors.empty())
        return {"xfconf has no backdrop yet and no monitor was found on the X display"};
    gint32 workspaces = workspace_count(bus);
    for (const std::string& monitor : monitors) {
        // Workspaces count from 0. With two monitors and four workspaces this makes eight pairs of
        // properties, workspace0 to workspace3 under each monitor.
        for (gint32 workspace = 0; workspace < workspaces; ++workspace) {
            std::string base =
                "/backdrop/screen0/monitor" + monitor + "/workspace" + std::to_string(workspace);
            if (Status status =
                    set_property(bus, base + "/image-style", g_variant_new_int32(style_zoomed));
                !status.ok())
                return status;
            if (Status status = set_property(bus, base + image_suffix,
                                             g_variant_new_string(image_path.c_str()));
                !status.ok())
                return status;
        }
    }
    return {};
}
