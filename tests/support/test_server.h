#pragma once

#include <httplib.h>

#include <string>
#include <thread>

// A real HTTP server on 127.0.0.1 and a free port, serving whatever the test registers on
// `server` before calling start().
class TestServer {
public:
    TestServer() = default;
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void start();
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path = "/") const;
    int port() const { return port_; }

    httplib::Server server;

private:
    std::thread thread_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();
