#include "app/hide_after_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <utility>
#include <vector>

namespace {

constexpr const char* wait_name = "zorv-hide-after-frame";

// Qt itself takes a window whose frame is not answered within 100 ms as off screen.
constexpr std::chrono::milliseconds frame_grace{200};

// Lives as a child of the window while it waits, so it goes with the window.
class FrameWait : public QObject {
public:
    FrameWait(QWidget* window, std::function<void()> hidden) : QObject(window), window_(window) {
        setObjectName(wait_name);
        add(std::move(hidden));
        QWindow* native = window->windowHandle();
        native->installEventFilter(this);
        native->requestUpdate();
        QTimer::singleShot(frame_grace, this, &FrameWait::hide);
    }

    void add(std::function<void()> hidden) {
        if (hidden) hidden_.push_back(std::move(hidden));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || done_) return false;
        // The window draws what it has pending first; that frame goes out with the hide, after
        // the surface is gone, so no answer to it can come.
        watched->event(event);
        hide();
        return true;
    }

private:
    void hide() {
        if (done_) return;
        done_ = true;
        if (QWindow* native = window_->windowHandle()) native->removeEventFilter(this);
        setObjectName({});
        deleteLater();
        window_->hide();
        for (const auto& hidden : hidden_) hidden();
    }

    QWidget* window_;
    std::vector<std::function<void()>> hidden_;
    bool done_ = false;
};

// The wait is found by its name, which it gives up once it has hidden the window.
FrameWait* waiting(QWidget* window) {
    return static_cast<FrameWait*>(
        window->findChild<QObject*>(wait_name, Qt::FindDirectChildrenOnly));
}

}  // namespace

void hide_after_frame(QWidget* window, std::function<void()> hidden) {
    if (FrameWait* wait = waiting(window)) {
        wait->add(std::move(hidden));
        return;
    }
    if (QGuiApplication::platformName() != QLatin1String("wayland") || !window->isVisible() ||
        !window->windowHandle()) {
        window->hide();
        if (hidden) hidden();
        return;
    }
    new FrameWait(window, std::move(hidden));
}

void cancel_hide_after_frame(QWidget* window) {
    delete waiting(window);
}
