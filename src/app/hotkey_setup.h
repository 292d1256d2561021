#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "platform/desktop_shortcut.h"

class ChangeController;
class HomePage;

// The Dashboard's line about Ctrl+Alt+W: how it reaches the program ("Hotkey Ctrl+Alt+W: works
// through KDE's global shortcuts"), or that it does not and why. Pure.
QString hotkey_line(HotkeyRoute route, BindingDesktop desktop = BindingDesktop::none,
                    const std::string& reason = {});
// The text of the button that adds the desktop's own key binding ("Add Ctrl+Alt+W to GNOME's
// Keyboard Shortcuts"). Pure.
QString binding_offer(BindingDesktop desktop);

// Which desktops the user agreed to let the program add its key binding to, kept in a small
// file of its own ("desktop-key-bindings") in the settings folder, one desktop name a line,
// replaced atomically. sway forgets its bindings when it restarts: the program makes its binding
// again at each start once the user agreed.
class BindingAgreement {
public:
    explicit BindingAgreement(const std::string& settings_folder);
    bool agreed(BindingDesktop desktop) const;
    Status remember(BindingDesktop desktop);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Ctrl+Alt+W for the program, however this session allows it. On X11 and Windows the program
// holds the key itself (a native event filter sees its presses); in a Wayland session it asks
// the desktop: its shortcut portal or KDE's global shortcuts, else a key binding of the
// desktop's own that runs "<program> --change-now", made only when the user agrees on the
// Dashboard. Each press asks the controller for a change, on the GUI thread. The Dashboard says
// which way works, or that none does. GUI thread only.
class HotkeySetup : public QObject {
    Q_OBJECT
public:
    // `executable` is what a desktop key binding runs; `settings_folder` holds the agreement.
    HotkeySetup(HomePage* home, ChangeController* changes, std::string executable,
                const std::string& settings_folder, QObject* parent = nullptr);
    ~HotkeySetup() override;

    // `native_connection` is the toolkit's window-system connection (xcb), null elsewhere.
    void start(void* native_connection);
    HotkeyRoute route() const { return route_; }

public slots:
    // The user agreed: adds the desktop's key binding and remembers the agreement.
    void add_desktop_binding_ui();

private:
    void _show_desktop_outcome(const DesktopShortcut::Outcome& outcome);
    // Shows the key binding of the desktop's own that the user agreed to earlier, renewing
    // sway's; false when there is none.
    bool _use_agreed_binding();
    void _show(HotkeyRoute route, const std::string& reason = {});

    HomePage* home_;
    ChangeController* changes_;
    std::string executable_;
    BindingAgreement agreement_;
    BindingDesktop desktop_ = BindingDesktop::none;
    HotkeyRoute route_ = HotkeyRoute::none;
    std::string reason_;
    std::unique_ptr<QAbstractNativeEventFilter> filter_;
    std::unique_ptr<DesktopShortcut> desktop_shortcut_;
};
