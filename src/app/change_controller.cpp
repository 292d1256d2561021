/*
 * Turns requests from the GUI thread into engine calls on detached threads and sends the results
 * back as signals. Manual changes pass through a single slot, requested_, which one worker empties
 * until it finds nothing, then ends; favorite copies get a thread each and are only counted.
 * workers_mutex_ guards the slot, the worker flag and the count, and stopping waits until the flag
 * is false and the count zero, because the threads use this object. Pausing and banning call the
 * engine directly on the caller's thread.
 */
#include "app/change_controller.h"

#include <thread>

ChangeController::ChangeController(WallpaperManager& manager, QObject* parent)
    : QObject(parent), manager_(manager) {}

ChangeController::~ChangeController() {
    stop_manual_changes();
}

void ChangeController::trigger_manual_change() {
    _request_manual({});
}

void ChangeController::reapply_history_entry(const QString& address) {
    _request_manual({ManualRequest::Kind::address, address.toStdString()});
}

void ChangeController::show_previous_wallpaper() {
    _request_manual({ManualRequest::Kind::previous, ""});
}

// Three quick clicks show how requests merge: the first starts the worker, the second fills the
// slot, the third overwrites it. The worker then makes two changes in all and reports only the
// outcome of the last.
void ChangeController::_request_manual(ManualRequest request) {
    emit change_started();
    {
        std::lock_guard lock(workers_mutex_);
        // Stored before the flag is tested, so that a worker already running finds it on its next
        // round.
        requested_ = std::move(request);
        if (worker_running_ || manual_stop_.stop_requested()) return;  // served by the worker
        worker_running_ = true;
    }
    // Detached, so nothing can join it; worker_running_, set under the lock before the thread
    // exists, is what stop_manual_changes waits on instead.
    std::thread([this] { _serve_manual_changes(); }).detach();
}

void ChangeController::_serve_manual_changes() {
    for (;;) {
        ManualRequest request;
        {
            std::lock_guard lock(workers_mutex_);
            // The slot is tested and the flag cleared under one lock: a request arriving now is
            // either seen here or finds no worker and starts one, so none is lost between the two.
            if (!requested_ || manual_stop_.stop_requested()) {
                worker_running_ = false;
                workers_done_.notify_all();
                return;
            }
            request = std::move(*requested_);
            requested_.reset();
        }
        // Stays empty when the engine throws, which is how the report below tells a failed call
        // from an outcome.
        std::optional<ChangeOutcome> outcome;
        QString error;
        try {
            const std::stop_token stop = manual_stop_.get_token();
            switch (request.kind) {
                case ManualRequest::Kind::change:
                    outcome = manager_.change_wallpaper("", stop);
                    break;
                case ManualRequest::Kind::address:
                    outcome = manager_.change_wallpaper(request.address, stop);
                    break;
                case ManualRequest::Kind::previous:
                    outcome = manager_.previous_wallpaper(stop);
                    break;
            }
        } catch (const std::exception& thrown) {
            // The local folder could not be listed or copied from.
            error = QString::fromUtf8(thrown.what());
        }
        bool asked_again;
        {
            std::lock_guard lock(workers_mutex_);
            asked_again = requested_.has_value();
        }
        // Signals from this thread are queued on the GUI thread in the order sent: the outcome
        // comes before the History refresh. While another request waits, nothing is reported:
        // the window ends with the change last asked for.
        if (!asked_again) {
            if (outcome)
                emit outcome_ready(*outcome);
            else
                emit change_failed(error);
        }
        emit history_changed();
    }
}

// The stop is requested before the lock is taken, and later requests are turned away under that
// lock, so no new thread can start once the wait has ended. The stop source is never renewed: this
// is final, and the destructor's call after stop() finds nothing left to wait for.
void ChangeController::stop_manual_changes() {
    manual_stop_.request_stop();
    std::unique_lock lock(workers_mutex_);
    workers_done_.wait(lock, [this] { return !worker_running_ && favorite_copies_ == 0; });
}

// The worker calls into manager_, so it has to end before the engine is stopped.
void ChangeController::stop() {
    stop_manual_changes();
    manager_.stop();
}

void ChangeController::add_to_favs() {
    {
        std::lock_guard lock(workers_mutex_);
        if (manual_stop_.stop_requested()) return;  // quitting
        // A count and not a flag, since several copies may run at once. It rises before the thread
        // starts, so a stop in between still waits for it.
        ++favorite_copies_;
    }
    std::thread([this] {
        try {
            // Sent before the count drops, while the waiting stop still keeps this object alive.
            emit favorite_saved(manager_.save_to_favorites().has_value());
        } catch (const std::exception& error) {
            emit favorite_failed(QString::fromUtf8(error.what()));
        }
        // Notified under the lock: once the count reaches zero, the waiter may destroy this.
        std::lock_guard lock(workers_mutex_);
        --favorite_copies_;
        workers_done_.notify_all();
    }).detach();
}

void ChangeController::pause_manager() {
    manager_.set_paused(true);
    emit paused_changed(true);
}

void ChangeController::resume_manager() {
    manager_.set_paused(false);
    emit paused_changed(false);
}

void ChangeController::toggle_pause() {
    if (manager_.snapshot().paused)
        resume_manager();
    else
        pause_manager();
}

void ChangeController::never_show_current() {
    std::optional<std::string> shown = manager_.shown_address();
    if (!shown) {
        emit ban_reported(BanReport::nothing_shown, {});
        return;
    }
    never_show(QString::fromStdString(*shown));
}

void ChangeController::never_show(const QString& address) {
    const std::string banned = address.toStdString();
    // The picture on screen at the click is the one the user means.
    const bool on_screen = manager_.shown_address() == banned;
    if (Status saved = manager_.ban(banned); !saved.ok())
        emit ban_reported(BanReport::not_saved, QString::fromStdString(saved.error));
    else
        emit ban_reported(BanReport::banned, address);
    // Also reached when the list could not be saved: the picture leaves the screen either way.
    if (on_screen) trigger_manual_change();
}

void ChangeController::allow_again(const QString& address) {
    if (Status saved = manager_.allow_again(address.toStdString()); !saved.ok())
        emit ban_reported(BanReport::not_saved, QString::fromStdString(saved.error));
    else
        emit ban_reported(BanReport::allowed, address);
}
