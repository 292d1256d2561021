// Ctrl+Alt+W asked of the desktop over D-Bus: the GlobalShortcuts portal, else KDE's global
// shortcut service. One thread owns a GMainContext, a private connection to the session bus and
// every signal subscription on it; the program's callbacks run there.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "platform/console.h"
#include "platform/desktop_shortcut.h"
#include "platform/linux/desktops/desktop_detection.h"
#include "platform/linux/desktops/gio_handles.h"

namespace {

// The program's application id, as its desktop file is named: the portal's host registry and
// KDE's component both know the program by it.
constexpr const char* app_id = "zorv-wallpaper-changer";

constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
constexpr const char* portal_object = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* shortcut_id = "change-wallpaper";
constexpr const char* shortcut_description = "Change the wallpaper";
// The trigger as the portal writes key combinations: modifiers in capitals, then the key.
constexpr const char* preferred_trigger = "CTRL+ALT+w";

constexpr const char* kde_service = "org.kde.kglobalaccel";
constexpr const char* kde_action = "change-wallpaper";
constexpr const char* kde_component_name = "Zorv Wallpaper Changer";
constexpr const char* kde_action_name = "Change the wallpaper";
// Qt's key code for Ctrl+Alt+W: Qt::CTRL | Qt::ALT | Qt::Key_W.
constexpr gint32 kde_ctrl_alt_w = 0x04000000 | 0x08000000 | 0x57;
// KGlobalAccel's setShortcut flags.
constexpr guint32 kde_set_present = 2;
constexpr guint32 kde_is_default = 8;

// How long a service may take to answer a call; the portal's answer to BindShortcuts may wait
// for the user, in a dialog of the desktop's, much longer.
constexpr int call_timeout_ms = 10'000;
constexpr int create_session_timeout_ms = 25'000;
constexpr int bind_timeout_ms = 300'000;

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool is_kde_session() {
    std::string desktops = ascii_lower(environment_value("XDG_CURRENT_DESKTOP"));
    return desktops.find("kde") != std::string::npos ||
           ascii_lower(environment_value("KDE_FULL_SESSION")) == "true";
}

// A unique name without its colon, dots made underscores: how the portal names the objects of
// a caller's requests.
std::string request_sender(GDBusConnection* bus) {
    std::string sender = gio().dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return sender;
}

// The outcome of one method call.
struct CallReply {
    GVariantPtr value;       // null on failure
    std::string error_name;  // the D-Bus error's name, when the service answered with one
    std::string error;
};

}  // namespace

bool is_wayland_session() {
    return is_wayland_session(read_desktop_environment());
}

struct DesktopShortcut::Worker {
    std::function<void(const Outcome&)> on_result;
    std::function<void()> on_press;
    GMainContext* context = g_main_context_new();
    // Why GIO is not there, if it is not: then nothing is asked of the desktop.
    std::string unloaded = load_gio();
    GCancellable* cancellable = unloaded.empty() ? gio().cancellable_new() : nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Owned by the thread.
    GDBusConnection* bus = nullptr;
    std::string session_handle;  // the portal session, while there is one
    std::vector<guint> subscriptions;
    unsigned next_token = 0;

    ~Worker() {
        if (cancellable) gio().object_unref(cancellable);
        g_main_context_unref(context);
    }

    void run();
    Outcome try_portal();
    Outcome try_kde();
    void close();

    // A method call on the worker's connection; `parameters` (floating) is consumed.
    CallReply call(const char* service, const char* object, const char* interface,
                   const char* method, GVariant* parameters, const char* reply_type,
                   bool auto_start = true, int timeout_ms = call_timeout_ms);
    // Calls a portal method that answers through a Request object's Response signal, and waits
    // for that answer: the response code (0 success, 1 cancelled by the user, 2 other) and the
    // results, or a failure text.
    struct PortalAnswer {
        guint32 response = 2;
        GVariantPtr results;
        std::string error;
    };
    PortalAnswer portal_request(const char* method, GVariant* leading_arguments,
                                GVariantBuilder* options, int timeout_ms);
    // Iterates the context until `done` holds, the object is being destroyed or `timeout_ms`
    // has passed; whether `done` held.
    bool wait(const std::function<bool()>& done, int timeout_ms);
};

CallReply DesktopShortcut::Worker::call(const char* service, const char* object,
                                        const char* interface, const char* method,
                                        GVariant* parameters, const char* reply_type,
                                        bool auto_start, int timeout_ms) {
    CallReply reply;
    GError* raw_error = nullptr;
    reply.value.reset(gio().dbus_connection_call_sync(
        bus, service, object, interface, method, parameters,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
        auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms,
        cancellable, &raw_error));
    GErrorPtr error(raw_error);
    if (!reply.value) {
        if (GCharPtr name{gio().dbus_error_get_remote_error(error.get())})
            reply.error_name = name.get();
        reply.error = error_message(error.get());
    }
    return reply;
}

bool DesktopShortcut::Worker::wait(const std::function<bool()>& done, int timeout_ms) {
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    // A source that wakes the loop at the deadline, so that the wait below never sleeps on.
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    while (!done() && !stopping && g_get_monotonic_time() < deadline)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
}

DesktopShortcut::Worker::PortalAnswer DesktopShortcut::Worker::portal_request(
    const char* method, GVariant* leading_arguments, GVariantBuilder* options, int timeout_ms) {
    PortalAnswer answer;
    const std::string token = "zorv" + std::to_string(++next_token);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    const std::string expected =
        std::string(portal_object) + "/request/" + request_sender(bus) + "/" + token;

    struct Pending {
        bool answered = false;
        PortalAnswer* answer;
    } pending{false, &answer};
    // Subscribed before the call, so that a quick answer is not missed.
    auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &pending->answer->response, &results);
        pending->answer->results.reset(results);
        pending->answered = true;
    };
    guint subscription = gio().dbus_connection_signal_subscribe(
        bus, portal_service, "org.freedesktop.portal.Request", "Response", expected.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);

    // The arguments: those before the options, then the options.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    if (leading_arguments) {
        GVariantIter iter;
        g_variant_iter_init(&iter, leading_arguments);
        while (GVariant* child = g_variant_iter_next_value(&iter)) {
            g_variant_builder_add_value(&arguments, child);
            g_variant_unref(child);
        }
        g_variant_unref(g_variant_ref_sink(leading_arguments));
    }
    g_variant_builder_add_value(&arguments, g_variant_builder_end(options));
    CallReply reply = call(portal_service, portal_object, shortcuts_interface, method,
                           g_variant_builder_end(&arguments), "(o)");
    if (!reply.value) {
        answer.error = reply.error;
    } else {
        const gchar* handle = nullptr;
        g_variant_get(reply.value.get(), "(&o)", &handle);
        guint other = 0;
        // Portals older than the request tokens answer on an object of their own choosing.
        if (expected != handle)
            other = gio().dbus_connection_signal_subscribe(
                bus, portal_service, "org.freedesktop.portal.Request", "Response", handle, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);
        if (!wait([&] { return pending.answered; }, timeout_ms))
            answer.error = stopping ? "the program is ending"
                                    : std::string("the desktop's portal did not answer ") + method;
        if (other) gio().dbus_connection_signal_unsubscribe(bus, other);
    }
    gio().dbus_connection_signal_unsubscribe(bus, subscription);
    return answer;
}

DesktopShortcut::Outcome DesktopShortcut::Worker::try_portal() {
    // Newer portal frontends want a program outside a sandbox to say who it is before any other
    // call; older ones (1.16 and before) have no registry, and need nothing.
    CallReply registered =
        call(portal_service, portal_object, "org.freedesktop.host.portal.Registry", "Register",
             g_variant_new("(sa{sv})", app_id, nullptr), nullptr);
    if (!registered.value) {
        if (registered.error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            registered.error_name == "org.freedesktop.DBus.Error.NameHasNoOwner")
            return {HotkeyRoute::none, "there is no desktop portal"};
        if (registered.error_name != "org.freedesktop.DBus.Error.UnknownMethod" &&
            registered.error_name != "org.freedesktop.DBus.Error.UnknownInterface" &&
            registered.error_name != "org.freedesktop.DBus.Error.UnknownObject")
            console_line("The desktop portal did not register the program: " + registered.error);
    }

    CallReply version = call(portal_service, portal_object, "org.freedesktop.DBus.Properties",
                             "Get", g_variant_new("(ss)", shortcuts_interface, "version"), "(v)");
    if (!version.value) {
        if (version.error_name == "org.freedesktop.DBus.Error.ServiceUnknown")
            return {HotkeyRoute::none, "there is no desktop portal"};
        return {HotkeyRoute::none, "the desktop portal has no global shortcuts"};
    }

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string session_token = "zorv_session" + std::to_string(++next_token);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    PortalAnswer created =
        portal_request("CreateSession", nullptr, &options, create_session_timeout_ms);
    if (!created.error.empty())
        return {HotkeyRoute::none, "the shortcut portal failed: " + created.error};
    const gchar* handle = nullptr;
    if (created.response != 0 ||
        !g_variant_lookup(created.results.get(), "session_handle", "&s", &handle))
        return {HotkeyRoute::none, "the shortcut portal did not open a session"};
    session_handle = handle;

    // Presses of the shortcut, from the session's Activated signal.
    auto on_activated = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
        auto* worker = static_cast<Worker*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (worker->session_handle == session && std::string_view(id) == shortcut_id &&
            !worker->stopping)
            worker->on_press();
    };
    subscriptions.push_back(gio().dbus_connection_signal_subscribe(
        bus, portal_service, shortcuts_interface, "Activated", portal_object, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_activated, this, nullptr));

    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description",
                          g_variant_new_string(shortcut_description));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(preferred_trigger));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_id, &shortcut);
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    PortalAnswer bound = portal_request("BindShortcuts",
                                        g_variant_new("(o@a(sa{sv})s)", session_handle.c_str(),
                                                      g_variant_builder_end(&shortcuts), ""),
                                        &bind_options, bind_timeout_ms);
    if (!bound.error.empty())
        return {HotkeyRoute::none, "the shortcut portal failed: " + bound.error};
    if (bound.response == 1)
        return {HotkeyRoute::none, "the shortcut was declined in the desktop's dialog"};
    if (bound.response != 0) return {HotkeyRoute::none, "the shortcut portal refused the shortcut"};

    // What the desktop bound: ours among them, with the keys it put it on.
    GVariantPtr listed(
        g_variant_lookup_value(bound.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!listed) return {HotkeyRoute::shortcut_portal, ""};
    GVariantIter iter;
    g_variant_iter_init(&iter, listed.get());
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        GVariantPtr owned(properties);
        if (std::string_view(id) != shortcut_id) continue;
        const gchar* trigger = nullptr;
        std::string detail;
        if (g_variant_lookup(properties, "trigger_description", "&s", &trigger)) detail = trigger;
        return {HotkeyRoute::shortcut_portal, detail};
    }
    return {HotkeyRoute::none, "the shortcut portal did not bind the shortcut"};
}

DesktopShortcut::Outcome DesktopShortcut::Worker::try_kde() {
    // Only where it already runs, or in Plasma, which starts it on demand: elsewhere KDE's
    // service may be installed but is not what turns key presses into shortcuts.
    const bool kde = is_kde_session();
    if (!kde) {
        CallReply owner =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", kde_service), "(b)");
        gboolean running = FALSE;
        if (owner.value) g_variant_get(owner.value.get(), "(b)", &running);
        if (!running) return {HotkeyRoute::none, "KDE's global shortcuts are not running"};
    }
    GVariant* action_id_parts[] = {g_variant_new_string(app_id), g_variant_new_string(kde_action),
                                   g_variant_new_string(kde_component_name),
                                   g_variant_new_string(kde_action_name)};
    GVariantPtr action_id(g_variant_ref_sink(
        g_variant_new_array(G_VARIANT_TYPE_STRING, action_id_parts, std::size(action_id_parts))));

    CallReply registered = call(kde_service, "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                                g_variant_new("(@as)", action_id.get()), nullptr, kde);
    if (!registered.value)
        return {HotkeyRoute::none, "KDE's global shortcuts failed: " + registered.error};
    const gint32 keys[] = {kde_ctrl_alt_w};
    auto set_shortcut = [&](guint32 flags) {
        return call(kde_service, "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                    g_variant_new("(@as@aiu)", action_id.get(),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys,
                                                            std::size(keys), sizeof keys[0]),
                                  flags),
                    "(ai)", false);
    };
    // The default first, then the shortcut itself: a key that the user gave the action in
    // KDE's settings earlier stays.
    set_shortcut(kde_is_default);
    CallReply active = set_shortcut(kde_set_present);
    if (!active.value) return {HotkeyRoute::none, "KDE's global shortcuts failed: " + active.error};
    GVariantPtr active_keys(g_variant_get_child_value(active.value.get(), 0));
    if (g_variant_n_children(active_keys.get()) == 0)
        return {HotkeyRoute::none, "KDE's global shortcuts gave Ctrl+Alt+W to another action"};

    auto on_pressed = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        auto* worker = static_cast<Worker*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
        const gchar* component = nullptr;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(&s&sx)", &component, &action, nullptr);
        if (std::string_view(component) == app_id && std::string_view(action) == kde_action &&
            !worker->stopping)
            worker->on_press();
    };
    subscriptions.push_back(gio().dbus_connection_signal_subscribe(
        bus, kde_service, "org.kde.kglobalaccel.Component", "globalShortcutPressed", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_pressed, this, nullptr));
    return {HotkeyRoute::kde_shortcuts, ""};
}

void DesktopShortcut::Worker::run() {
    g_main_context_push_thread_default(context);
    Outcome outcome;
    GError* raw_error = nullptr;
    GCharPtr address(unloaded.empty() ? gio().dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION,
                                                                            cancellable, &raw_error)
                                      : nullptr);
    if (address)
        bus = gio().dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &raw_error);
    GErrorPtr error(raw_error);
    if (!unloaded.empty()) {
        outcome = {HotkeyRoute::none, unloaded};
    } else if (!bus) {
        outcome = {HotkeyRoute::none, "there is no D-Bus session bus"};
    } else {
        gio().dbus_connection_set_exit_on_close(bus, FALSE);
        outcome = try_portal();
        if (outcome.route == HotkeyRoute::none && !stopping) {
            // A session that the portal opened but did not bind the shortcut in goes first.
            close();
            Outcome kde = try_kde();
            // The portal's reason stays unless KDE's service was there to say something.
            if (kde.route != HotkeyRoute::none || is_kde_session()) outcome = kde;
        }
        if (outcome.route == HotkeyRoute::none) close();
    }
    if (!stopping) on_result(outcome);
    // Presses arrive from here on, until the object goes. The destructor's wake-up stays
    // pending until an iteration sees it, so it is never lost between the check and the wait.
    while (!stopping) g_main_context_iteration(context, TRUE);
    close();
    if (bus) {
        gio().dbus_connection_close_sync(bus, nullptr, nullptr);
        gio().object_unref(bus);
        bus = nullptr;
    }
    g_main_context_pop_thread_default(context);
}

void DesktopShortcut::Worker::close() {
    if (!bus) return;
    for (guint subscription : subscriptions)
        gio().dbus_connection_signal_unsubscribe(bus, subscription);
    subscriptions.clear();
    if (!session_handle.empty()) {
        // The portal forgets the shortcut with the session; it would also on our disconnecting.
        gio().dbus_connection_call(bus, portal_service, session_handle.c_str(),
                                   "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        gio().dbus_connection_flush_sync(bus, nullptr, nullptr);
        session_handle.clear();
    }
}

DesktopShortcut::DesktopShortcut(std::function<void(const Outcome&)> on_result,
                                 std::function<void()> on_press)
    : worker_(std::make_unique<Worker>()) {
    worker_->on_result = std::move(on_result);
    worker_->on_press = std::move(on_press);
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

DesktopShortcut::~DesktopShortcut() {
    worker_->stopping = true;
    // Breaks off a call under way, and wakes the thread from its wait for events.
    if (worker_->cancellable) gio().cancellable_cancel(worker_->cancellable);
    g_main_context_wakeup(worker_->context);
    worker_->thread.join();
}
