// Windows has RegisterHotKey for every session (global_hotkey_windows.cpp): nothing here to ask
// of the desktop, and no key binding to add.
#include "platform/desktop_shortcut.h"

bool is_wayland_session() {
    return false;
}

struct DesktopShortcut::Worker {};

DesktopShortcut::DesktopShortcut(std::function<void(const Outcome&)> on_result,
                                 std::function<void()>)
    : worker_(std::make_unique<Worker>()) {
    on_result({HotkeyRoute::none, "the desktop has no shortcut service"});
}

DesktopShortcut::~DesktopShortcut() = default;

BindingDesktop binding_desktop() {
    return BindingDesktop::none;
}

std::string_view binding_desktop_name(BindingDesktop) {
    return "";
}

bool has_desktop_binding(BindingDesktop, const std::string&) {
    return false;
}

Status add_desktop_binding(BindingDesktop, const std::string&) {
    return {"Windows takes no key binding from the program"};
}
