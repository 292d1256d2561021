#pragma once

#include <memory>
#include <string>

#include "platform/linux/desktops/gio_handles.h"

// A connection of its own to the session bus, for one apply: nothing is shared between threads
// or left behind, and a session bus that restarted since the last apply is simply found again.
// Closed (after flushing what was sent) when destroyed.
class SessionBus {
public:
    // Connects to the bus that DBUS_SESSION_BUS_ADDRESS (or the platform's default) names,
    // loading GIO for it first (gio_library.h). On failure (GIO missing too) the object is not
    // connected and error() says why.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool connected() const { return connection_ != nullptr; }
    const std::string& error() const { return error_; }

    // The outcome of one method call.
    struct Reply {
        GVariantPtr value;       // the reply's arguments as a tuple; null on failure
        std::string error_name;  // the D-Bus error name, when the service answered with one
        std::string error;       // what failed, for a console line
        bool ok() const { return value != nullptr; }
    };

    // Calls `method` and waits up to `timeout_ms` for its reply. `parameters` (a floating
    // reference or null) is consumed. Does not start a service that is not running unless
    // `auto_start` is set.
    Reply call(const char* service, const char* object, const char* interface, const char* method,
               GVariant* parameters, bool auto_start = false, int timeout_ms = 10'000);

private:
    GDBusConnection* connection_ = nullptr;
    std::string error_;
};
