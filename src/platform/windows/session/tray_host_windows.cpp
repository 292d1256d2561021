#include "platform/tray_host.h"

// The taskbar's notification area is always there (Explorer puts the icons back when it
// restarts, which the toolkit follows).
struct TrayHostProbe::State {};

TrayHostProbe::TrayHostProbe(void*) : state_(std::make_unique<State>()) {}

TrayHostProbe::~TrayHostProbe() = default;

bool TrayHostProbe::host_present() {
    return true;
}
