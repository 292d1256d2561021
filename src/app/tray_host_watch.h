#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class TrayHostProbe;

// Keeps looking for a notification-area host (see TrayHostProbe) from the GUI thread's event
// loop: four times a second for the first ten seconds, when a panel that comes up with the
// session is likely to appear, and every two seconds after that, for one that comes later or
// comes back. Each look asks the session bus and the X server briefly; nothing waits in between.
class TrayHostWatch : public QObject {
public:
    // `x11_connection`: as for TrayHostProbe. `on_change` is called on the GUI thread whenever
    // a look finds the host come or gone (not for the first look of check_now()).
    TrayHostWatch(void* x11_connection, std::function<void(bool present)> on_change,
                  QObject* parent = nullptr);
    ~TrayHostWatch() override;

    // Looks now, and says whether a host is there.
    bool check_now();
    // The answer of the last look.
    bool present() const { return present_; }
    // Stops the looking (once the icon is there, the toolkit follows the host itself).
    void stop() { timer_.stop(); }

private:
    void look();

    std::unique_ptr<TrayHostProbe> probe_;
    std::function<void(bool)> on_change_;
    QTimer timer_;
    int quick_looks_left_;
    bool present_ = false;
};
