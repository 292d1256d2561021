#pragma once

#include <QObject>
#include <functional>
#include <memory>

// One instance per user. The first start claims the instance before anything of the program
// starts: it holds a lock file in the runtime folder (on Windows, a named mutex) and listens on a
// per-user local socket from that moment on, answered on a thread of its own. A later start asks
// it to show its window and ends; it never runs beside it.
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

// In the first instance: calls `on_show_request` on the GUI thread for every later start that
// asks while this object lives, and once for all that asked before it existed. A start that asks
// while it lives is answered after `on_show_request` and what it posts to the GUI thread have
// run; one that asked before was answered at once.
class InstanceServer : public QObject {
public:
    explicit InstanceServer(std::function<void()> on_show_request, QObject* parent = nullptr);
    ~InstanceServer() override;

private:
    void show_and_answer();

    std::function<void()> on_show_request_;
};

// The socket name and lock file of this user's instance.
QString instance_socket_name();
