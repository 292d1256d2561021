#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_constants.h"
#include "platform/console.h"
#include "platform/process_identity.h"

namespace {

// A later start's whole wait for the running instance to show its window: connecting, asking
// and the answer.
constexpr int ANSWER_TIME_LIMIT_MS = 5000;
// A command's: a change may download for a while.
constexpr int COMMAND_TIME_LIMIT_MS = 120'000;
// How long a connection may stay without its request line.
constexpr int REQUEST_TIME_LIMIT_MS = 10'000;
// The longest request line, its newline included; a peer that sends more is refused.
constexpr qint64 REQUEST_LIMIT = 64;
// The longest answer line read back, and the longest text an answer carries.
constexpr qint64 ANSWER_LIMIT = 4096;
constexpr int ANSWER_TEXT_LIMIT = 1000;

constexpr const char* SHOWN_ANSWER = "ok\n";

struct CommandWord {
    InstanceCommand command;
    const char* word;  // on the socket; the option is "--" and the word
};
constexpr std::array<CommandWord, 6> command_words{{
    {InstanceCommand::show, "show"},
    {InstanceCommand::change_now, "change-now"},
    {InstanceCommand::previous, "previous"},
    {InstanceCommand::favorite, "favorite"},
    {InstanceCommand::pause, "pause"},
    {InstanceCommand::resume, "resume"},
}};

const char* word_of(InstanceCommand command) {
    for (const CommandWord& entry : command_words)
        if (entry.command == command) return entry.word;
    return "";
}

std::optional<InstanceCommand> command_of_word(const QByteArray& word) {
    for (const CommandWord& entry : command_words)
        if (word == entry.word) return entry.command;
    return std::nullopt;
}

QString instance_folder() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return runtime;
}

QString lock_file_path() {
    return QDir(instance_folder()).filePath(QString("%1.lock").arg(DESKTOP_FILE_NAME));
}

// One line of an answer: the text on one line, of bounded length.
QByteArray answer_line(const char* kind, QString text) {
    text.replace('\r', ' ').replace('\n', ' ');
    QByteArray line = QByteArray(kind) + ' ' + text.left(ANSWER_TEXT_LIMIT).toUtf8();
    return line.trimmed() + '\n';
}

class InstanceListener;

// What the listening thread and the window's InstanceServer share, each field under `mutex`.
struct Requests {
    std::mutex mutex;
    InstanceListener* listener = nullptr;                   // while this process listens
    InstanceServer* server = nullptr;                       // while it exists
    std::function<void(quint64, InstanceCommand)> deliver;  // to run on the server's thread
    // A start asked to show the window while there was none: it had its answer, and the window
    // is shown as soon as it exists.
    bool asked_before_window = false;
    // Commands that came before the server existed, carried out once it does.
    std::vector<std::pair<quint64, InstanceCommand>> waiting;
};

Requests& requests() {
    static Requests shared;
    return shared;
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

    // Sends the answer to request `request`, if its start is still connected, and closes.
    void answer(quint64 request, const QByteArray& line) {
        auto found = asking_.find(request);
        if (found == asking_.end()) return;
        QPointer<QLocalSocket> socket = found->second;
        asking_.erase(found);
        if (socket) finish(socket, line);
    }

private:
    void accept() {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this,
                    [this, socket] { read_request(socket); });
            // A peer that connects and says nothing does not keep its connection.
            QTimer::singleShot(REQUEST_TIME_LIMIT_MS, socket, [this, socket] {
                if (!socket->property("asked").toBool()) refuse(socket, "No request came.");
            });
            if (socket->bytesAvailable() > 0) read_request(socket);
        }
    }

    // One request per connection; what follows it is ignored.
    void read_request(QLocalSocket* socket) {
        if (socket->property("asked").toBool()) {
            socket->readAll();
            return;
        }
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= REQUEST_LIMIT)
                refuse(socket, "The request is too long.");
            return;
        }
        QByteArray line = socket->readLine(REQUEST_LIMIT + 1);
        socket->setProperty("asked", true);
        if (!line.endsWith('\n')) {
            refuse(socket, "The request is too long.");
            return;
        }
        line.chop(1);
        if (line.endsWith('\r')) line.chop(1);
        const std::optional<InstanceCommand> command = command_of_word(line);
        if (!command) {
            refuse(socket, "Unknown request.");
            return;
        }
        const quint64 request = ++last_request_;
        Requests& shared = requests();
        std::lock_guard lock(shared.mutex);
        if (shared.server) {
            asking_.emplace(request, socket);
            QMetaObject::invokeMethod(
                shared.server,
                [deliver = shared.deliver, request, command] { deliver(request, *command); },
                Qt::QueuedConnection);
        } else if (*command == InstanceCommand::show) {
            // Kept for the window, which shows once it is built; the asking start can end.
            shared.asked_before_window = true;
            finish(socket, SHOWN_ANSWER);
        } else {
            asking_.emplace(request, socket);
            shared.waiting.emplace_back(request, *command);
        }
    }

    void refuse(QLocalSocket* socket, const char* why) {
        socket->setProperty("asked", true);
        finish(socket, answer_line("error", why));
    }

    static void finish(QLocalSocket* socket, const QByteArray& line) {
        socket->write(line);
        socket->flush();
        // Closed once the answer is out; the socket then goes by its `disconnected`.
        socket->disconnectFromServer();
    }

    QLocalServer* server_ = nullptr;
    quint64 last_request_ = 0;
    std::map<quint64, QPointer<QLocalSocket>> asking_;
};

// Posts the answer to `request` to the listening thread.
void post_answer(quint64 request, QByteArray line) {
    Requests& shared = requests();
    std::lock_guard lock(shared.mutex);
    if (InstanceListener* listener = shared.listener)
        QMetaObject::invokeMethod(
            listener,
            [listener, request, line = std::move(line)] { listener->answer(request, line); },
            Qt::QueuedConnection);
}

// Connects to the running instance, trying again while nothing listens yet: the instance
// listens a moment after it takes the lock, and until then the socket is missing or one that a
// crashed instance left. `still_running` (when given) is asked after each failed try: false
// ends the tries at once.
bool connect_to_instance(QLocalSocket& socket, const QDeadlineTimer& deadline,
                         const std::function<bool()>& still_running = {}) {
    for (;;) {
        socket.connectToServer(instance_socket_name());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return true;
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error != QLocalSocket::ServerNotFoundError &&
            error != QLocalSocket::ConnectionRefusedError)
            return false;
        if (still_running && !still_running()) return false;
        if (deadline.hasExpired()) return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, deadline.remainingTime())));
    }
}

// Sends `request` and reads one answer line (without its newline), all before `deadline`;
// nullopt when none came: the time ran out, or the instance closed the connection first.
std::optional<QByteArray> exchange(QLocalSocket& socket, const QByteArray& request,
                                   const QDeadlineTimer& deadline) {
    socket.write(request);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return std::nullopt;
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() >= ANSWER_LIMIT) return std::nullopt;
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    QByteArray line = socket.readLine(ANSWER_LIMIT);
    if (line.endsWith('\n')) line.chop(1);
    return line;
}

// Sends one show request and waits for the answer, all within ANSWER_TIME_LIMIT_MS.
bool ask_running_instance_to_show() {
    QDeadlineTimer deadline(ANSWER_TIME_LIMIT_MS);
    QLocalSocket socket;
    if (!connect_to_instance(socket, deadline)) return false;
    return exchange(socket, "show\n", deadline) == QByteArray("ok");
}

// An instance holds the key or lock now: asked without taking it, since a command must never
// make this process the instance.
bool instance_running() {
    if (std::optional<bool> held = instance_key_held(INSTANCE_KEY)) return *held;
    QLockFile lock(lock_file_path());
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application)) return false;
    return process_running(pid);
}

}  // namespace

QString instance_socket_name() {
    // A path in the user's own runtime folder on Unix; on Windows the same text names a pipe,
    // made per user by the user name in it.
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return QDir(instance_folder()).filePath(QString("%1-%2.socket").arg(DESKTOP_FILE_NAME, user));
}

std::optional<InstanceCommand> command_for_option(const QString& argument) {
    if (!argument.startsWith("--")) return std::nullopt;
    return command_of_word(argument.mid(2).toLatin1());
}

int send_instance_command(InstanceCommand command) {
    QLocalSocket socket;
    bool running = true;
    auto still_running = [&running] { return running = instance_running(); };
    if (!connect_to_instance(socket, QDeadlineTimer(ANSWER_TIME_LIMIT_MS), still_running)) {
        if (!running) {
            console_error_line("Zorv Wallpaper Changer is not running.");
            return INSTANCE_NOT_RUNNING;
        }
        console_error_line(
            "Zorv Wallpaper Changer is running but does not answer. End it, or wait and try "
            "again.");
        return INSTANCE_NO_ANSWER;
    }
    const std::optional<QByteArray> answer = exchange(socket, QByteArray(word_of(command)) + '\n',
                                                      QDeadlineTimer(COMMAND_TIME_LIMIT_MS));
    if (!answer) {
        if (socket.state() != QLocalSocket::ConnectedState)
            console_error_line("Zorv Wallpaper Changer ended before it answered.");
        else
            console_error_line("Zorv Wallpaper Changer did not answer within two minutes.");
        return INSTANCE_NO_ANSWER;
    }
    const qsizetype space = answer->indexOf(' ');
    const QByteArray kind = space < 0 ? *answer : answer->left(space);
    const std::string text = space < 0 ? std::string() : answer->mid(space + 1).toStdString();
    if (kind == "ok") {
        if (command == InstanceCommand::show) {
            focus_window_titled(APP_TITLE);  // Windows; the instance has shown it already
            console_line("Zorv Wallpaper Changer shows its window.");
        } else {
            console_line(text);
        }
        return COMMAND_DONE;
    }
    if (kind == "failed") {
        console_line(text);
        return COMMAND_FAILED;
    }
    console_error_line(text.empty() ? "Zorv Wallpaper Changer refused the request." : text);
    return INSTANCE_NO_ANSWER;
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
        Requests& shared = requests();
        std::lock_guard guard(shared.mutex);
        shared.listener = listener;
    }

    ~Held() {
        {
            Requests& shared = requests();
            std::lock_guard guard(shared.mutex);
            shared.listener = nullptr;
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

    const QString lock_path = lock_file_path();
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

InstanceServer::InstanceServer(std::function<void(InstanceCommand, Reply)> on_command,
                               QObject* parent)
    : QObject(parent), on_command_(std::move(on_command)) {
    Requests& shared = requests();
    std::lock_guard lock(shared.mutex);
    shared.server = this;
    shared.deliver = [this](quint64 request, InstanceCommand command) {
        carry_out(request, command);
    };
    // Those that asked for the window were answered already; it is shown now.
    if (std::exchange(shared.asked_before_window, false))
        QMetaObject::invokeMethod(
            this, [this] { on_command_(InstanceCommand::show, [](const CommandAnswer&) {}); },
            Qt::QueuedConnection);
    for (const std::pair<quint64, InstanceCommand>& waiting : std::exchange(shared.waiting, {}))
        QMetaObject::invokeMethod(
            this, [this, waiting] { carry_out(waiting.first, waiting.second); },
            Qt::QueuedConnection);
}

InstanceServer::~InstanceServer() {
    Requests& shared = requests();
    std::lock_guard lock(shared.mutex);
    if (shared.server != this) return;
    shared.server = nullptr;
    shared.deliver = nullptr;
}

void InstanceServer::carry_out(quint64 request, InstanceCommand command) {
    on_command_(command, [request, command](const CommandAnswer& answer) {
        // "ok" alone for the window, as every version of the program has answered it.
        if (command == InstanceCommand::show)
            post_answer(request, SHOWN_ANSWER);
        else
            post_answer(request, answer_line(answer.done ? "ok" : "failed", answer.text));
    });
}
