#pragma once

#include <httplib.h>

#include <string>
#include <thread>

// A real HTTP server on a loopback address (127.0.0.1 unless told another of 127.0.0.0/8) and a
// free port, serving whatever the test registers on `server` before calling start().
class TestServer {
public:
    TestServer() = default;
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void start(const std::string& host = "127.0.0.1");
    // "http://HOST:PORT" followed by `path`.
    std::string url(const std::string& path = "/") const;
    int port() const { return port_; }

    httplib::Server server;

private:
    std::thread thread_;
    std::string host_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();
