#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include "app/app_constants.h"
#include "platform/process_identity.h"

namespace {

constexpr const char* SHOW_REQUEST = "show\n";

QString instance_folder() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return runtime;
}

// Held by the first instance until the process ends.
std::unique_ptr<QLockFile>& instance_lock() {
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

bool ask_running_instance_to_show() {
    // The running instance may still be starting: its socket comes once its window exists.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        QLocalSocket socket;
        socket.connectToServer(instance_socket_name());
        if (socket.waitForConnected(500)) {
            socket.write(SHOW_REQUEST);
            if (socket.waitForBytesWritten(1000) && socket.waitForReadyRead(2000)) return true;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace

QString instance_socket_name() {
    // A path in the user's own runtime folder on Unix; on Windows the same text names a pipe,
    // made per user by the user name in it.
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return QDir(instance_folder()).filePath(QString("%1-%2.socket").arg(DESKTOP_FILE_NAME, user));
}

bool focus_existing_instance() {
    switch (take_instance_key(INSTANCE_KEY)) {
    case InstanceKey::taken:
        return false;
    case InstanceKey::held_elsewhere: {
        // Windows: another instance holds the key. It shows its window when asked; bringing that
        // window forward is then up to this process, which the user has just started and which
        // so has the right to change the foreground. Only a window of this very executable
        // counts: a folder window titled like the program is not it.
        ask_running_instance_to_show();
        focus_window_titled(APP_TITLE);
        return true;
    }
    case InstanceKey::not_used:
        break;
    }

    auto lock = std::make_unique<QLockFile>(
        QDir(instance_folder()).filePath(QString("%1.lock").arg(DESKTOP_FILE_NAME)));
    lock->setStaleLockTime(0);  // a lock whose process is gone is stale at once
    if (lock->tryLock(0)) {
        instance_lock() = std::move(lock);
        return false;
    }
    // Another instance holds the lock. If it cannot be reached, run rather than leave the user
    // with no program at all.
    return ask_running_instance_to_show();
}

InstanceServer::InstanceServer(std::function<void()> on_show_request, QObject* parent)
    : QObject(parent),
      on_show_request_(std::move(on_show_request)),
      server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(instance_socket_name());  // left by a crashed instance
    server_->listen(instance_socket_name());
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains("show")) return;
                on_show_request_();
                // Answered once the window is shown (the request posts the showing), so the
                // asking process finds it on screen.
                QMetaObject::invokeMethod(
                    socket,
                    [socket] {
                        socket->write("ok\n");
                        socket->flush();
                    },
                    Qt::QueuedConnection);
            });
        }
    });
}

InstanceServer::~InstanceServer() {
    server_->close();
}
