/*
 * Polls for a notification-area host on a timer: each tick runs look(), which gets a fresh answer
 * through check_now() and calls the callback only if that differs from the stored one.
 */
#include "app/tray_host_watch.h"

#include "platform/tray_host.h"

namespace {

constexpr int QUICK_INTERVAL_MS = 250;
constexpr int QUICK_LOOKS = 40;  // ten seconds
constexpr int SLOW_INTERVAL_MS = 2000;

}  // namespace

TrayHostWatch::TrayHostWatch(void* x11_connection, std::function<void(bool)> on_change,
                             QObject* parent)
    : QObject(parent),
      probe_(std::make_unique<TrayHostProbe>(x11_connection)),
      on_change_(std::move(on_change)),
      quick_looks_left_(QUICK_LOOKS) {
    timer_.setInterval(QUICK_INTERVAL_MS);
    connect(&timer_, &QTimer::timeout, this, &TrayHostWatch::look);
    timer_.start();
}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::check_now() {
    present_ = probe_->host_present();
    return present_;
}

void TrayHostWatch::look() {
    // The 40th look, 40 x 250 ms = 10 s in, brings the count to 0 and slows the timer; the first
    // test then keeps it there.
    if (quick_looks_left_ > 0 && --quick_looks_left_ == 0) timer_.setInterval(SLOW_INTERVAL_MS);
    // Copied first, because check_now() overwrites present_.
    const bool was_present = present_;
    if (check_now() != was_present && on_change_) on_change_(present_);
}
