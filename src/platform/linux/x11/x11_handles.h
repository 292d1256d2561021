#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

// Owners for the xcb objects that the root painter holds: every one is given back on every path.

struct FreeWithFree {
    void operator()(void* pointer) const { std::free(pointer); }
};

// A reply or an error from xcb, which the caller must free().
template <class T>
using XcbReply = std::unique_ptr<T, FreeWithFree>;
using XcbError = XcbReply<xcb_generic_error_t>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// A connection to the X server that DISPLAY names (with its screen number), one being opened at
// a time in this process: xcb asks libXau for the authority, and libXau builds the name of its
// file in a buffer of its own, so that two threads connecting at once write over each other.
inline XcbConnection connect_to_x(int* screen_number) {
    static std::mutex connecting;
    std::lock_guard guard(connecting);
    return XcbConnection(xcb_connect(nullptr, screen_number));
}

// A server-side resource id (pixmap or graphics context) freed with `Free` unless released.
template <xcb_void_cookie_t (*Free)(xcb_connection_t*, std::uint32_t)>
class XcbResource {
public:
    explicit XcbResource(xcb_connection_t* connection)
        : connection_(connection), id_(xcb_generate_id(connection)) {}
    ~XcbResource() {
        if (connection_) Free(connection_, id_);
    }
    XcbResource(const XcbResource&) = delete;
    XcbResource& operator=(const XcbResource&) = delete;

    std::uint32_t id() const { return id_; }
    // From now on the resource belongs to the server (and whoever kills our client later).
    void release() { connection_ = nullptr; }

private:
    xcb_connection_t* connection_;
    std::uint32_t id_;
};

using XcbPixmap = XcbResource<xcb_free_pixmap>;
using XcbGc = XcbResource<xcb_free_gc>;
