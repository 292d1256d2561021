#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/wallpaper_manager.h"

// Runs what the user asks of the engine by hand: changes now, History entries set again, the
// previous wallpaper, favorites, pause and resume. Lives on the GUI thread; the slow work runs on
// threads of its own, which report back through this object's signals, and so are delivered
// queued on the GUI thread. It never touches a widget.
//
// One worker makes the manual changes, one at a time and each after any change under way;
// requests made while it works are served by one more change, whose outcome alone is reported.
class ChangeController : public QObject {
    Q_OBJECT
public:
    enum class BanReport {
        banned,         // the picture will not be shown again
        allowed,        // it may be shown again
        nothing_shown,  // Never Show Again with no wallpaper of ours on screen yet
        not_saved,      // the list of pictures never to show again could not be saved
    };
    Q_ENUM(BanReport)

    explicit ChangeController(WallpaperManager& manager, QObject* parent = nullptr);
    // Stops the manual changes and waits for them (see stop_manual_changes).
    ~ChangeController() override;

    // Broken off by stop_manual_changes: for other work that must end with the manual changes
    // (the new picture for a new monitor layout).
    std::stop_token stop_token() const { return manual_stop_.get_token(); }

    // Breaks off the manual change under way, refuses new requests and waits until the worker
    // and the favorite copies have ended; nothing is reported after it returns.
    void stop_manual_changes();
    // Stops the manual changes and then the engine, both promptly: downloads and waits for a
    // turn are broken off.
    void stop();

public slots:
    // Asks for a change now.
    void trigger_manual_change();
    // Sets a history entry again, or the entry before the wallpaper shown, through the same
    // worker; a failure is reported and changes nothing.
    void reapply_history_entry(const QString& address);
    void show_previous_wallpaper();
    // Copies the wallpaper shown to the favorites folder on a thread of its own: a large picture
    // on a slow disk must not freeze the window.
    void add_to_favs();
    void pause_manager();
    void resume_manager();
    // Resumes the rotation when it is paused, else pauses it.
    void toggle_pause();
    // Never Show Again for the wallpaper on screen: bans it and asks for a change at once.
    void never_show_current();
    // Never Show Again for a History entry; when it is the wallpaper on screen, a change is
    // asked for at once too.
    void never_show(const QString& address);
    // Takes a History entry off the list of pictures never to show again.
    void allow_again(const QString& address);

signals:
    // A manual change was asked for (GUI thread, at once).
    void change_started();
    // What the last manual change asked for ended with; not sent while a newer request waits.
    void outcome_ready(const ChangeOutcome& outcome);
    // The engine could not make the change at all (the local folder could not be listed); the
    // error's text.
    void change_failed(const QString& error);
    // Favorite It ended: saved, or there was no wallpaper to save yet.
    void favorite_saved(bool saved);
    void favorite_failed(const QString& error);
    // The rotation was paused or resumed (GUI thread, at once).
    void paused_changed(bool paused);
    // The history may have changed: after every manual change, after its outcome.
    void history_changed();
    // What Never Show Again or Allow Again came to (GUI thread, at once); `detail` is the
    // address, or the error when the list could not be saved (the change holds for this run).
    void ban_reported(ChangeController::BanReport report, const QString& detail);

private:
    // What the worker is asked for: a new wallpaper, a given history entry, or the one before
    // the wallpaper shown.
    struct ManualRequest {
        enum class Kind { change, address, previous } kind = Kind::change;
        std::string address;
    };

    void _request_manual(ManualRequest request);
    void _serve_manual_changes();

    WallpaperManager& manager_;
    std::mutex workers_mutex_;
    std::condition_variable workers_done_;
    bool worker_running_ = false;
    // The request still to serve; a newer one replaces it.
    std::optional<ManualRequest> requested_;
    std::stop_source manual_stop_;
    // Favorites being copied on threads of their own; stopping waits for them.
    int favorite_copies_ = 0;
};
