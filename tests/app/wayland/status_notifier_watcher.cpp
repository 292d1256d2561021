// A notification-area host as a panel offers it on the session bus, for the tests: owns
// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, says that a host is registered, and
// prints "ready" once it owns the name and "registered SERVICE PATH" for each item that
// registers, one line each, flushed at once. Runs until it is ended.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls and property reads against this XML, so the names here must match
// the strings compared in method_call and get_property.
constexpr const char* introspection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Bus name and object path joined without a separator, in order of registration. The handlers run
// on the main loop's thread, so no lock is needed.
std::vector<std::string> items;

// Standard output is fully buffered when it goes to a file or pipe; without the flush a reader
// waiting for a line would not see it while this process idles in its loop.
void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Serves both methods: a host's registration skips the branch and just gets the empty reply at the
// end.
void method_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                 const gchar* interface, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* name = nullptr;
        // "&s" borrows the text from parameters instead of copying it, so name must not be freed
        // or kept past this call.
        g_variant_get(parameters, "(&s)", &name);
        // An item names its bus name (its object then is /StatusNotifierItem) or its path.
        std::string service = name;
        std::string object = "/StatusNotifierItem";
        // For example, "/my/item" sent by ":1.42" is stored as ":1.42/my/item", while
        // "org.example.App" becomes "org.example.App/StatusNotifierItem".
        if (name[0] == '/') {
            service = sender;
            object = name;
        }
        items.push_back(service + object);
        print_line("registered " + service + " " + object);
        g_dbus_connection_emit_signal(connection, nullptr, path, interface,
                                      "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", items.back().c_str()), nullptr);
    }
    // A null value is an empty reply, which fits since neither method has an out argument. The
    // call also releases the invocation, so it must run once per call.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError** error, gpointer) {
    if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        // The type is given outright so that an empty list still makes a valid "as" value.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const std::string& item : items) g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // GDBus requires the error to be set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object already answering.
    if (!node ||
        !g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                           &vtable, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "cannot serve the watcher: %s\n", error->message);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Both callbacks run from the main loop, so "ready" cannot be printed before it starts. The
    // second also runs when the name cannot be acquired at all.
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { print_line("ready"); },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "the watcher's name is taken\n");
            std::_Exit(1);
        },
        nullptr, nullptr);
    g_main_loop_run(loop);
    return 0;
}
