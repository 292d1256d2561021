#include "app/hotkey_setup.h"

#include <QApplication>
#include <QColor>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/app_constants.h"
#include "app/change_controller.h"
#include "app/pages/home_page.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/global_hotkey.h"

namespace {

constexpr const char* agreement_file_name = "desktop-key-bindings";

// Hands presses of the grabbed hotkey to the GUI thread's event queue, and moves the grab when
// the keyboard layout changes.
class HotkeyFilter : public QAbstractNativeEventFilter {
public:
    HotkeyFilter(std::function<void()> on_press, std::function<void()> on_lost)
        : on_press_(std::move(on_press)), on_lost_(std::move(on_lost)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const std::string_view event_type(type.constData(), type.size());
        // A new keyboard layout may put W on another key; the toolkit needs the event too.
        switch (follow_keyboard_changes(event_type, message)) {
            case KeyboardChange::followed:
                return false;
            case KeyboardChange::lost:
                on_lost_();
                return false;
            case KeyboardChange::none:
                break;
        }
        if (!is_global_hotkey_event(event_type, message)) return false;
        on_press_();
        return true;
    }

private:
    std::function<void()> on_press_;
    std::function<void()> on_lost_;
};

// Whose key bindings these are, as the Dashboard says it.
QString bindings_of(BindingDesktop desktop) {
    switch (desktop) {
        case BindingDesktop::gnome:
            return "GNOME's keyboard shortcuts";
        case BindingDesktop::cinnamon:
            return "Cinnamon's keyboard shortcuts";
        case BindingDesktop::mate:
            return "MATE's keyboard shortcuts";
        case BindingDesktop::sway:
            return "sway's key bindings";
        case BindingDesktop::none:
            break;
    }
    return "the desktop's key bindings";
}

// Why the program could not take the key itself.
std::string grab_failure([[maybe_unused]] void* native_connection) {
#ifdef Q_OS_WIN
    return "another program holds it";
#else
    return native_connection ? "another program holds it" : "the program has no X11 display";
#endif
}

}  // namespace

QString hotkey_line(HotkeyRoute route, BindingDesktop desktop, const std::string& reason) {
    switch (route) {
        case HotkeyRoute::key_grab:
#ifdef Q_OS_WIN
            return "Hotkey Ctrl+Alt+W: works";
#else
            return "Hotkey Ctrl+Alt+W: works (X11 key grab)";
#endif
        case HotkeyRoute::shortcut_portal:
            return "Hotkey Ctrl+Alt+W: works through the desktop's shortcut portal";
        case HotkeyRoute::kde_shortcuts:
            return "Hotkey Ctrl+Alt+W: works through KDE's global shortcuts";
        case HotkeyRoute::desktop_binding:
            return "Hotkey Ctrl+Alt+W: works through " + bindings_of(desktop);
        case HotkeyRoute::none:
            break;
    }
    return QString("Hotkey Ctrl+Alt+W: not available in this session (%1)")
        .arg(QString::fromStdString(reason.empty() ? "no way to have it was found" : reason));
}

QString binding_offer(BindingDesktop desktop) {
    switch (desktop) {
        case BindingDesktop::gnome:
            return "Add Ctrl+Alt+W to GNOME's Keyboard Shortcuts";
        case BindingDesktop::cinnamon:
            return "Add Ctrl+Alt+W to Cinnamon's Keyboard Shortcuts";
        case BindingDesktop::mate:
            return "Add Ctrl+Alt+W to MATE's Keyboard Shortcuts";
        case BindingDesktop::sway:
            return "Add Ctrl+Alt+W to sway's Key Bindings";
        case BindingDesktop::none:
            break;
    }
    return {};
}

BindingAgreement::BindingAgreement(const std::string& settings_folder)
    : path_(join_path(settings_folder, agreement_file_name)) {}

bool BindingAgreement::agreed(BindingDesktop desktop) const {
    std::ifstream file(to_fs_path(path_));
    const std::string name(binding_desktop_name(desktop));
    for (std::string line; std::getline(file, line);)
        if (!name.empty() && line == name) return true;
    return false;
}

Status BindingAgreement::remember(BindingDesktop desktop) {
    if (agreed(desktop)) return {};
    std::ifstream file(to_fs_path(path_));
    std::ostringstream text;
    text << file.rdbuf();
    std::string lines = text.str();
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    lines += std::string(binding_desktop_name(desktop)) + "\n";
    return replace_file_atomically(path_, lines);
}

HotkeySetup::HotkeySetup(HomePage* home, ChangeController* changes, std::string executable,
                         const std::string& settings_folder, QObject* parent)
    : QObject(parent),
      home_(home),
      changes_(changes),
      executable_(std::move(executable)),
      agreement_(settings_folder) {
    connect(home_, &HomePage::hotkey_binding_requested, this, &HotkeySetup::add_desktop_binding_ui);
}

HotkeySetup::~HotkeySetup() {
    if (filter_) qApp->removeNativeEventFilter(filter_.get());
    // Its thread ends here; what it posted for this object is dropped with it.
    desktop_shortcut_.reset();
}

void HotkeySetup::start(void* native_connection) {
    if (!is_wayland_session()) {
        // X11 or Windows: the program holds the key itself.
        if (!register_global_hotkey(native_connection)) {
            _show(HotkeyRoute::none, grab_failure(native_connection));
            return;
        }
        filter_ = std::make_unique<HotkeyFilter>(
            [changes = changes_] {
                QMetaObject::invokeMethod(changes, &ChangeController::trigger_manual_change,
                                          Qt::QueuedConnection);
            },
            [this] {
                // Queued: the filter runs inside the toolkit's event handling.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        _show(HotkeyRoute::none,
                              "another program holds it in the new keyboard layout");
                    },
                    Qt::QueuedConnection);
            });
        qApp->installNativeEventFilter(filter_.get());
        _show(HotkeyRoute::key_grab);
        return;
    }
    // Wayland: an X11 grab through XWayland would fire only while a window of ours has the
    // focus. A key binding of the desktop's own that the user agreed to earlier stays the way:
    // asking a desktop service as well would change the wallpaper twice for each press.
    desktop_ = binding_desktop();
    if (_use_agreed_binding()) return;
    // Otherwise the desktop is asked on a thread of its own; its answers come here queued.
    home_->show_hotkey_state("Hotkey Ctrl+Alt+W: asking the desktop for it...");
    desktop_shortcut_ = std::make_unique<DesktopShortcut>(
        [this](const DesktopShortcut::Outcome& outcome) {
            QMetaObject::invokeMethod(
                this, [this, outcome] { _show_desktop_outcome(outcome); }, Qt::QueuedConnection);
        },
        [changes = changes_] {
            QMetaObject::invokeMethod(changes, &ChangeController::trigger_manual_change,
                                      Qt::QueuedConnection);
        });
}

void HotkeySetup::_show_desktop_outcome(const DesktopShortcut::Outcome& outcome) {
    if (outcome.route != HotkeyRoute::none) {
        _show(outcome.route);
        return;
    }
    // No desktop service gives the program the shortcut: the user may agree to a key binding of
    // the desktop's own now.
    _show(HotkeyRoute::none, outcome.detail);
}

bool HotkeySetup::_use_agreed_binding() {
    if (desktop_ == BindingDesktop::sway && agreement_.agreed(desktop_)) {
        // sway forgot it when it last restarted.
        Status added = add_desktop_binding(desktop_, executable_);
        _show(added.ok() ? HotkeyRoute::desktop_binding : HotkeyRoute::none, added.error);
        return true;
    }
    if (desktop_ != BindingDesktop::none && has_desktop_binding(desktop_, executable_)) {
        _show(HotkeyRoute::desktop_binding);
        return true;
    }
    return false;
}

void HotkeySetup::_show(HotkeyRoute route, const std::string& reason) {
    route_ = route;
    reason_ = reason;
    const QString line = hotkey_line(route, desktop_, reason);
    // Offered only where a desktop binding can be made and is not there yet.
    const QString offer = route == HotkeyRoute::none ? binding_offer(desktop_) : QString();
    home_->show_hotkey_state(line, offer);
}

void HotkeySetup::add_desktop_binding_ui() {
    if (desktop_ == BindingDesktop::none) return;
    if (Status added = add_desktop_binding(desktop_, executable_); !added.ok()) {
        emit home_->status_changed(QString("Status: Could Not Add the Key Binding - %1")
                                       .arg(QString::fromStdString(added.error)),
                                   QColor(NEON_RED));
        return;
    }
    if (Status kept = agreement_.remember(desktop_); !kept.ok())
        console_line("Could not remember the key binding agreement: " + kept.error);
    _show(HotkeyRoute::desktop_binding);
    emit home_->status_changed("Status: Ctrl+Alt+W Added to " + bindings_of(desktop_),
                               QColor(STATUS_GREEN));
}
