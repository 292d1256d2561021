#include "app/single_instance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_constants.h"
#include "platform/console.h"
#include "platform/local_socket.h"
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
constexpr std::size_t REQUEST_LIMIT = 64;
// The longest answer line read back, and the longest text an answer carries.
constexpr std::size_t ANSWER_LIMIT = 4096;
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

LocalDeadline deadline_after(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

class InstanceListener;

// What the listening threads and the window's InstanceServer share, each field under `mutex`.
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

// The instance's socket, served on threads of its own: the GUI thread builds the window before
// its event loop runs, and a later start must be answered meanwhile. One thread takes the
// connections; each connection has a thread that reads its request, waits for its answer and
// writes it, so that a silent peer or a long command holds up no other start.
class InstanceListener {
public:
    explicit InstanceListener(std::unique_ptr<LocalServer> server) : server_(std::move(server)) {
        thread_ = std::thread([this] { take_connections(); });
    }

    // Stops listening, which removes the socket file, and closes every connection still open:
    // a start still waiting for its answer sees the instance end.
    ~InstanceListener() {
        {
            std::lock_guard lock(requests().mutex);
            stopping_ = true;
            for (Connection& connection : connections_)
                if (connection.socket) connection.socket->interrupt();
        }
        answered_.notify_all();
        server_->stop();
        thread_.join();
        // The taking thread has ended: the list grows no more.
        for (Connection& connection : connections_) connection.thread.join();
        server_.reset();
    }
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // With requests().mutex held: the answer to request `request`, for its connection's thread
    // to send, if its start is still connected.
    void answer(quint64 request, std::string line) {
        auto found = answers_.find(request);
        if (found == answers_.end()) return;
        found->second = std::move(line);
        answered_.notify_all();
    }

private:
    struct Connection {
        std::unique_ptr<LocalConnection> socket;  // reset, under the mutex, once done
        std::thread thread;
        bool done = false;
    };

    void take_connections() {
        while (std::unique_ptr<LocalConnection> socket = server_->accept()) {
            std::lock_guard lock(requests().mutex);
            if (stopping_) break;
            // The threads of connections that are over, which have ended or are just ending.
            for (auto it = connections_.begin(); it != connections_.end();) {
                if (!it->done) {
                    ++it;
                    continue;
                }
                it->thread.join();
                it = connections_.erase(it);
            }
            Connection& connection = connections_.emplace_back();
            connection.socket = std::move(socket);
            try {
                connection.thread = std::thread([this, &connection] { serve(connection); });
            } catch (const std::system_error&) {
                // No thread to be had now: this start is closed unanswered, as if ended.
                connections_.pop_back();
            }
        }
    }

    void serve(Connection& connection) {
        if (std::optional<std::string> line = answer_for(*connection.socket))
            connection.socket->write_all(*line, deadline_after(REQUEST_TIME_LIMIT_MS));
        // Closed once the answer is out.
        std::lock_guard lock(requests().mutex);
        connection.socket.reset();
        connection.done = true;
    }

    // Reads the one request of a connection (what follows it is ignored) and waits for what it
    // is answered; nullopt when there is nothing to answer: the peer went, or this process
    // stops listening.
    std::optional<std::string> answer_for(LocalConnection& socket) {
        std::string line;
        switch (socket.read_line(line, REQUEST_LIMIT, deadline_after(REQUEST_TIME_LIMIT_MS))) {
            case LocalConnection::Read::line:
                break;
            case LocalConnection::Read::timed_out:
                // A peer that connects and says nothing does not keep its connection.
                return answer_line("error", "No request came.").toStdString();
            case LocalConnection::Read::too_long:
                return answer_line("error", "The request is too long.").toStdString();
            case LocalConnection::Read::closed:
            case LocalConnection::Read::failed:
                return std::nullopt;
        }
        if (line.ends_with('\r')) line.pop_back();
        const std::optional<InstanceCommand> command =
            command_of_word(QByteArray::fromStdString(line));
        if (!command) return answer_line("error", "Unknown request.").toStdString();

        Requests& shared = requests();
        std::unique_lock lock(shared.mutex);
        if (stopping_) return std::nullopt;
        const quint64 request = ++last_request_;
        if (shared.server) {
            answers_.emplace(request, std::nullopt);
            QMetaObject::invokeMethod(
                shared.server,
                [deliver = shared.deliver, request, command] { deliver(request, *command); },
                Qt::QueuedConnection);
        } else if (*command == InstanceCommand::show) {
            // Kept for the window, which shows once it is built; the asking start can end.
            shared.asked_before_window = true;
            return SHOWN_ANSWER;
        } else {
            answers_.emplace(request, std::nullopt);
            shared.waiting.emplace_back(request, *command);
        }
        answered_.wait(lock, [&] { return stopping_ || answers_.at(request).has_value(); });
        std::optional<std::string> answer = std::move(answers_.at(request));
        answers_.erase(request);
        if (stopping_) return std::nullopt;
        return answer;
    }

    std::unique_ptr<LocalServer> server_;
    std::thread thread_;
    // Under requests().mutex:
    bool stopping_ = false;
    quint64 last_request_ = 0;
    std::list<Connection> connections_;
    std::map<quint64, std::optional<std::string>> answers_;  // of requests still waiting
    std::condition_variable answered_;
};

// Hands the answer to `request` to the connection that waits for it.
void post_answer(quint64 request, const QByteArray& line) {
    Requests& shared = requests();
    std::lock_guard lock(shared.mutex);
    if (InstanceListener* listener = shared.listener) listener->answer(request, line.toStdString());
}

// Connects to the running instance, trying again while nothing listens yet: the instance
// listens a moment after it takes the lock, and until then the socket is missing or one that a
// crashed instance left. `still_running` (when given) is asked after each failed try: false
// ends the tries at once.
std::unique_ptr<LocalConnection> connect_to_instance(
    LocalDeadline deadline, const std::function<bool()>& still_running = {}) {
    const std::string name = instance_socket_name().toStdString();
    for (;;) {
        std::unique_ptr<LocalConnection> connection;
        switch (connect_local(name, deadline, connection)) {
            case LocalConnect::connected:
                return connection;
            case LocalConnect::failed:
                return nullptr;
            case LocalConnect::not_listening:
                break;
        }
        if (still_running && !still_running()) return nullptr;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return nullptr;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20), left));
    }
}

// What an exchange with the instance came to.
struct Exchange {
    std::optional<std::string> answer;  // the answer line, without its newline
    bool ended = false;  // without an answer: the instance closed the connection first
};

// Sends `request` and reads one answer line, all before `deadline`.
Exchange exchange(LocalConnection& connection, const std::string& request, LocalDeadline deadline) {
    if (!connection.write_all(request, deadline)) return {std::nullopt, true};
    std::string line;
    switch (connection.read_line(line, ANSWER_LIMIT, deadline)) {
        case LocalConnection::Read::line:
            return {std::move(line), false};
        case LocalConnection::Read::too_long:
        case LocalConnection::Read::timed_out:
            return {std::nullopt, false};
        case LocalConnection::Read::closed:
        case LocalConnection::Read::failed:
            break;
    }
    return {std::nullopt, true};
}

// Sends one show request and waits for the answer, all within ANSWER_TIME_LIMIT_MS.
bool ask_running_instance_to_show() {
    const LocalDeadline deadline = deadline_after(ANSWER_TIME_LIMIT_MS);
    std::unique_ptr<LocalConnection> connection = connect_to_instance(deadline);
    if (!connection) return false;
    return exchange(*connection, "show\n", deadline).answer == "ok";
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
    bool running = true;
    auto still_running = [&running] { return running = instance_running(); };
    std::unique_ptr<LocalConnection> connection =
        connect_to_instance(deadline_after(ANSWER_TIME_LIMIT_MS), still_running);
    if (!connection) {
        if (!running) {
            console_error_line("Zorv Wallpaper Changer is not running.");
            return INSTANCE_NOT_RUNNING;
        }
        console_error_line(
            "Zorv Wallpaper Changer is running but does not answer. End it, or wait and try "
            "again.");
        return INSTANCE_NO_ANSWER;
    }
    const Exchange exchanged = exchange(*connection, std::string(word_of(command)) + '\n',
                                        deadline_after(COMMAND_TIME_LIMIT_MS));
    if (!exchanged.answer) {
        if (exchanged.ended)
            console_error_line("Zorv Wallpaper Changer ended before it answered.");
        else
            console_error_line("Zorv Wallpaper Changer did not answer within two minutes.");
        return INSTANCE_NO_ANSWER;
    }
    const std::string& answer = *exchanged.answer;
    const std::size_t space = answer.find(' ');
    const std::string kind = answer.substr(0, space);
    const std::string text = space == std::string::npos ? std::string() : answer.substr(space + 1);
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
    std::unique_ptr<InstanceListener> listener;

    explicit Held(std::unique_ptr<QLockFile> held_lock) : lock(std::move(held_lock)) {
        // Listening before the constructor returns: a start right after this one is answered
        // while the engine starts and the window is built. This process holds the instance, so
        // a socket file already at the path is one that a crashed instance left: it is
        // replaced.
        std::string error;
        std::unique_ptr<LocalServer> server =
            listen_local(instance_socket_name().toStdString(), error);
        if (!server) {
            console_line(QString("Cannot listen on %1: %2. Later starts will not reach this one.")
                             .arg(instance_socket_name(), QString::fromStdString(error))
                             .toStdString());
            return;
        }
        listener = std::make_unique<InstanceListener>(std::move(server));
        Requests& shared = requests();
        std::lock_guard guard(shared.mutex);
        shared.listener = listener.get();
    }

    ~Held() {
        {
            Requests& shared = requests();
            std::lock_guard guard(shared.mutex);
            shared.listener = nullptr;
        }
        // Stops listening, which removes the socket file, before the lock goes.
        listener.reset();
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
