#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One instance per user. The first start claims the instance before anything of the program
// starts: it holds a lock file in the runtime folder (on Windows, a named mutex) and listens on a
// per-user local socket (on Windows, a named pipe of the user's) from that moment on, answered
// on a thread of its own. A later start asks it to show its window and ends; it never runs
// beside it. A start with a command option (--change-now, --pause, ...) sends the command
// instead and never becomes the instance.
//
// On the socket, a start sends one request line and gets one answer line, after which the
// instance closes the connection: "show" is answered "ok" once the window is on screen; a
// command word ("change-now", "previous", "favorite", "pause", "resume") is answered once it
// has been carried out, "ok TEXT" or "failed TEXT" with the status line's words. Anything else,
// a line longer than 64 bytes, or no line within ten seconds, is answered "error TEXT".
class InstanceClaim {
public:
    enum class Outcome {
        first,          // this process is the instance, and holds it while this object lives
        handed_over,    // an instance runs and was asked to show its window
        not_answering,  // an instance holds the lock but gave no answer within five seconds
    };

    // Claims the instance or asks the running one to show its window. Construct once, after the
    // QApplication and before the engine. A lock whose process has gone is taken over, and the
    // socket it left is replaced. On Windows the mutex alone decides: a start that finds it held
    // asks, brings the running window forward and counts as handed over.
    InstanceClaim();
    // Gives the instance up: stops listening, which removes the socket, and unlocks. Before the
    // QApplication goes. A process that ends without this leaves both files for the next start.
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    Outcome outcome() const { return outcome_; }

private:
    struct Held;
    Outcome outcome_ = Outcome::first;
    std::unique_ptr<Held> held_;
};

// What a start can ask of the running instance from the command line.
enum class InstanceCommand { show, change_now, previous, favorite, pause, resume };

// The command of an option ("--change-now"); nullopt for any other argument.
std::optional<InstanceCommand> command_for_option(const QString& argument);

// What a command ended with, in the status line's words.
struct CommandAnswer {
    bool done = true;  // false: it was carried out and failed (no picture found, say)
    QString text;
};

// Exit codes of a start that sends a command.
inline constexpr int COMMAND_DONE = 0;
inline constexpr int COMMAND_FAILED = 2;        // the instance carried it out, and it failed
inline constexpr int INSTANCE_NOT_RUNNING = 3;  // nothing was started
inline constexpr int INSTANCE_NO_ANSWER = 4;    // no answer in time, or the instance ended

// Sends `command` to the running instance and waits for its answer (at most two minutes: a
// change may download), prints what happened and returns the exit code. Never starts an
// instance. On Windows, a window shown on request is brought forward by this process, which the
// user has just started and which so may change the foreground.
int send_instance_command(InstanceCommand command);

// In the first instance: calls `on_command` on the GUI thread for every command that a later
// start sends while this object lives, and once for each that came before it existed (a "show"
// among those was answered at once). `reply` answers the start that asked; call it once, on the
// GUI thread, when the command has been carried out. A command never replied to leaves its start
// waiting until its time limit or until this process ends.
class InstanceServer : public QObject {
public:
    using Reply = std::function<void(const CommandAnswer&)>;
    explicit InstanceServer(std::function<void(InstanceCommand, Reply)> on_command,
                            QObject* parent = nullptr);
    ~InstanceServer() override;

private:
    void carry_out(quint64 request, InstanceCommand command);

    std::function<void(InstanceCommand, Reply)> on_command_;
};

// The socket name and lock file of this user's instance.
QString instance_socket_name();
