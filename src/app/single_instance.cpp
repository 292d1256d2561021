#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "app/app_constants.h"
#include "platform/console.h"
#include "platform/process_identity.h"

namespace {

constexpr const char* SHOW_REQUEST = "show\n";
constexpr const char* SHOWN_ANSWER = "ok\n";
// A later start's whole wait for the running instance: connecting, asking and the answer.
constexpr int ANSWER_TIME_LIMIT_MS = 5000;

QString instance_folder() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return runtime;
}

class InstanceListener;

// What the listening thread and the window's InstanceServer share, each field under `mutex`.
struct ShowRequests {
    std::mutex mutex;
    InstanceListener* listener = nullptr;  // while this process listens
    QObject* window = nullptr;             // the window's InstanceServer while it exists
    std::function<void()> show_window;     // to run on the window's thread
    // A start asked while there was no window: it had its answer, and the window is shown as
    // soon as it exists.
    bool asked_before_window = false;
};

ShowRequests& show_requests() {
    static ShowRequests requests;
    return requests;
}

// The instance's socket, served on a thread of its own: the GUI thread builds the window before
// its event loop runs, and a later start must be answered meanwhile.
class InstanceListener : public QObject {
public:
    // On the listening thread. This process holds the instance, so a socket already at the path
    // is one that a crashed instance left: it is replaced.
    bool listen() {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(instance_socket_name());
        if (!server_->listen(instance_socket_name())) {
            console_line(QString("Cannot listen on %1: %2. Later starts will not reach this one.")
                             .arg(instance_socket_name(), server_->errorString())
                             .toStdString());
            return false;
        }
        connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
        return true;
    }

    // Answers the starts whose request the window has now acted on.
    void answer_waiting() {
        for (const QPointer<QLocalSocket>& socket : waiting_)
            if (socket) answer(socket);
        waiting_.clear();
    }

private:
    void accept() {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this,
                    [this, socket] { read_requests(socket); });
        }
    }

    void read_requests(QLocalSocket* socket) {
        while (socket->canReadLine()) {
            if (socket->readLine() != SHOW_REQUEST) continue;
            ShowRequests& requests = show_requests();
            std::lock_guard lock(requests.mutex);
            if (requests.window) {
                waiting_.emplace_back(socket);
                QMetaObject::invokeMethod(requests.window, requests.show_window,
                                          Qt::QueuedConnection);
            } else {
                // Kept for the window, which shows once it is built; the asking start can end.
                requests.asked_before_window = true;
                answer(socket);
            }
        }
    }

    static void answer(QLocalSocket* socket) {
        socket->write(SHOWN_ANSWER);
        socket->flush();
    }

    QLocalServer* server_ = nullptr;
    std::vector<QPointer<QLocalSocket>> waiting_;
};

// Sends one show request and waits for the answer, all within ANSWER_TIME_LIMIT_MS. Only
// connecting is tried again, while nothing listens yet: the instance listens a moment after it
// takes the lock, and until then the socket is missing or one that a crashed instance left.
bool ask_running_instance_to_show() {
    QDeadlineTimer deadline(ANSWER_TIME_LIMIT_MS);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(instance_socket_name());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error != QLocalSocket::ServerNotFoundError &&
            error != QLocalSocket::ConnectionRefusedError)
            return false;
        if (deadline.hasExpired()) return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, deadline.remainingTime())));
    }
    socket.write(SHOW_REQUEST);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    while (!socket.canReadLine())
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    return socket.readLine() == SHOWN_ANSWER;
}

}  // namespace

QString instance_socket_name() {
    // A path in the user's own runtime folder on Unix; on Windows the same text names a pipe,
    // made per user by the user name in it.
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return QDir(instance_folder()).filePath(QString("%1-%2.socket").arg(DESKTOP_FILE_NAME, user));
}

struct InstanceClaim::Held {
    // Null on Windows, where the platform holds the mutex until the process ends.
    std::unique_ptr<QLockFile> lock;
    QThread thread;
    InstanceListener* listener = nullptr;  // lives on `thread`

    explicit Held(std::unique_ptr<QLockFile> held_lock) : lock(std::move(held_lock)) {
        // Listening before the constructor returns: a start right after this one is answered
        // while the engine starts and the window is built.
        thread.setObjectName("instance listener");
        thread.start();
        listener = new InstanceListener;
        listener->moveToThread(&thread);
        bool listening = false;
        QMetaObject::invokeMethod(
            listener, [this, &listening] { listening = listener->listen(); },
            Qt::BlockingQueuedConnection);
        if (!listening) return;
        ShowRequests& requests = show_requests();
        std::lock_guard guard(requests.mutex);
        requests.listener = listener;
    }

    ~Held() {
        {
            ShowRequests& requests = show_requests();
            std::lock_guard guard(requests.mutex);
            requests.listener = nullptr;
        }
        // Deleted on its own thread, closing the server (which removes the socket file) there.
        QMetaObject::invokeMethod(
            listener, [this] { delete listener; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

InstanceClaim::InstanceClaim() {
    switch (take_instance_key(INSTANCE_KEY)) {
        case InstanceKey::taken:
            held_ = std::make_unique<Held>(nullptr);
            return;
        case InstanceKey::held_elsewhere: {
            // Windows: another instance holds the key. It shows its window when asked; bringing
            // that window forward is then up to this process, which the user has just started and
            // which so has the right to change the foreground. Only a window of this very
            // executable counts: a folder window titled like the program is not it.
            ask_running_instance_to_show();
            focus_window_titled(APP_TITLE);
            outcome_ = Outcome::handed_over;
            return;
        }
        case InstanceKey::not_used:
            break;
    }

    const QString lock_path =
        QDir(instance_folder()).filePath(QString("%1.lock").arg(DESKTOP_FILE_NAME));
    auto lock = std::make_unique<QLockFile>(lock_path);
    // Held for the life of the process, so no age makes it stale. A lock whose process has gone
    // is stale whatever its age: QLockFile sees that the process named in it no longer runs,
    // removes the file and takes the lock.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held_ = std::make_unique<Held>(std::move(lock));
        return;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        // A running process holds it. Whether or not it answers, this start never runs beside
        // it on the same settings, nor touches its socket.
        outcome_ = ask_running_instance_to_show() ? Outcome::handed_over : Outcome::not_answering;
        return;
    }
    // The runtime folder cannot hold a lock, so no instance can: run, without a socket that an
    // unlocked process must not replace.
    console_line(QString("Cannot create the lock file %1 (%2); running without it.")
                     .arg(lock_path, lock->error() == QLockFile::PermissionError
                                         ? "permission denied"
                                         : "it cannot be written")
                     .toStdString());
}

InstanceClaim::~InstanceClaim() = default;

InstanceServer::InstanceServer(std::function<void()> on_show_request, QObject* parent)
    : QObject(parent), on_show_request_(std::move(on_show_request)) {
    ShowRequests& requests = show_requests();
    std::lock_guard lock(requests.mutex);
    requests.window = this;
    requests.show_window = [this] { show_and_answer(); };
    // Those starts were answered already; the window they asked for is shown now.
    if (std::exchange(requests.asked_before_window, false))
        QMetaObject::invokeMethod(
            this, [this] { on_show_request_(); }, Qt::QueuedConnection);
}

InstanceServer::~InstanceServer() {
    ShowRequests& requests = show_requests();
    std::lock_guard lock(requests.mutex);
    if (requests.window != this) return;
    requests.window = nullptr;
    requests.show_window = nullptr;
}

void InstanceServer::show_and_answer() {
    on_show_request_();
    // Answered after the showing that the request posts to this thread, so that the asking
    // process finds the window on screen.
    QMetaObject::invokeMethod(
        this,
        [] {
            ShowRequests& requests = show_requests();
            std::lock_guard lock(requests.mutex);
            if (InstanceListener* listener = requests.listener)
                QMetaObject::invokeMethod(
                    listener, [listener] { listener->answer_waiting(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
