#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QLocalServer;

// One instance per user. The first instance holds a lock file and listens on a per-user local
// socket; a later start asks it to show its window and ends.

// True when an instance is already running and was asked to show its window (on Windows, its
// window found by title is restored and brought forward). False when this process is the first:
// it then holds the lock for the rest of its life.
bool focus_existing_instance();

// In the first instance: calls `on_show_request` on the GUI thread whenever a later start asks.
class InstanceServer : public QObject {
public:
    explicit InstanceServer(std::function<void()> on_show_request, QObject* parent = nullptr);
    ~InstanceServer() override;

private:
    std::function<void()> on_show_request_;
    QLocalServer* server_;
};

// The socket name and lock file of this user's instance.
QString instance_socket_name();
