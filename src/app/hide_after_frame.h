#pragma once

#include <functional>

class QWidget;

// Hides a top-level window, then calls `hidden`.
//
// On Wayland the hide waits until the compositor has answered the window's last frame. Qt's
// Wayland plugin (6.4, Debian 12's) frees a window's pending frame callback on its frame thread
// when the answer comes, and again on the GUI thread when the window is hidden, with no lock
// between the two: a hide at the moment the answer is handled frees it twice and aborts the
// program. Qt hands a window its next update request only once that answer has been handled, so
// the window is hidden while it handles that request, before anything it paints there reaches
// the compositor. A window that the compositor sends no frames to (not on screen) is hidden after
// a short grace. Elsewhere, and for a window already hidden, the hide is immediate.
//
// A second call while one waits adds its `hidden` to the first; `cancel_hide_after_frame` drops
// the wait (the window is wanted again) without calling them.
void hide_after_frame(QWidget* window, std::function<void()> hidden = {});
void cancel_hide_after_frame(QWidget* window);
