// The local socket of the single instance, on each system's own kind (a Unix-domain socket file
// here, a named pipe on Windows): lines both ways, deadlines, stopping, and who may listen.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/local_socket.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#endif

namespace {

using namespace std::chrono_literals;

LocalDeadline in(std::chrono::milliseconds time) {
    return std::chrono::steady_clock::now() + time;
}

class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
#ifdef _WIN32
        name_ = "zorv-socket-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++count);
#else
        folder_ =
            std::filesystem::temp_directory_path() /
            ("zorv-socket-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        std::filesystem::create_directories(folder_);
        name_ = (folder_ / "instance.socket").string();
#endif
    }
#ifndef _WIN32
    void TearDown() override {
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
#endif

    std::unique_ptr<LocalServer> listen() {
        std::string error;
        std::unique_ptr<LocalServer> server = listen_local(name_, error);
        EXPECT_TRUE(server) << error;
        return server;
    }

    std::unique_ptr<LocalConnection> connect() {
        std::unique_ptr<LocalConnection> connection;
        EXPECT_EQ(connect_local(name_, in(5s), connection), LocalConnect::connected);
        return connection;
    }

    std::string name_;
};

TEST_F(LocalSocket, CarriesALineEachWayAndEndsItAtItsNewline) {
    std::unique_ptr<LocalServer> server = listen();
    ASSERT_TRUE(server);
    auto served = std::async(std::launch::async, [&] {
        std::unique_ptr<LocalConnection> connection = server->accept();
        std::string line;
        if (!connection || connection->read_line(line, 64, in(5s)) != LocalConnection::Read::line)
            return std::string("no line");
        connection->write_all("ok " + line + "\n", in(5s));
        return line;
    });
    std::unique_ptr<LocalConnection> client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write_all("change-now\nwhat follows\n", in(5s)));
    std::string answer;
    EXPECT_EQ(client->read_line(answer, 4096, in(5s)), LocalConnection::Read::line);
    EXPECT_EQ(answer, "ok change-now");
    EXPECT_EQ(served.get(), "change-now");
    // The server's end is closed once its answer is out: the client reads the end of it.
    EXPECT_EQ(client->read_line(answer, 4096, in(5s)), LocalConnection::Read::closed);
}

TEST_F(LocalSocket, ReadsEndAtTheLimitTheDeadlineOrThePeersEnd) {
    std::unique_ptr<LocalServer> server = listen();
    ASSERT_TRUE(server);
    struct Case {
        const char* what;
        std::string sent;
        bool close_after;
        LocalConnection::Read expected;
    };
    const Case cases[] = {
        {"a line of 64 bytes, its newline included", std::string(63, 'a') + "\n", false,
         LocalConnection::Read::line},
        {"a newline as the 65th byte", std::string(64, 'a') + "\n", false,
         LocalConnection::Read::too_long},
        {"a silent peer", "", false, LocalConnection::Read::timed_out},
        {"a part of a line, then silence", "sho", false, LocalConnection::Read::timed_out},
        {"a peer that closes before its newline", "sho", true, LocalConnection::Read::closed},
    };
    for (const Case& c : cases) {
        std::unique_ptr<LocalConnection> client = connect();
        ASSERT_TRUE(client) << c.what;
        std::unique_ptr<LocalConnection> connection = server->accept();
        ASSERT_TRUE(connection) << c.what;
        if (!c.sent.empty()) {
            ASSERT_TRUE(client->write_all(c.sent, in(5s))) << c.what;
        }
        if (c.close_after) client.reset();
        const auto started = std::chrono::steady_clock::now();
        std::string line;
        EXPECT_EQ(connection->read_line(line, 64, in(300ms)), c.expected) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
    }
}

TEST_F(LocalSocket, StopAndInterruptEndWaitsThatHaveNoDeadline) {
    std::unique_ptr<LocalServer> server = listen();
    ASSERT_TRUE(server);
    std::unique_ptr<LocalConnection> client = connect();
    ASSERT_TRUE(client);
    std::unique_ptr<LocalConnection> connection = server->accept();
    ASSERT_TRUE(connection);

    auto reading = std::async(std::launch::async, [&] {
        std::string line;
        return connection->read_line(line, 64, LocalDeadline::max());
    });
    auto accepting = std::async(std::launch::async, [&] { return server->accept() == nullptr; });
    // Both wait until told: neither ends by itself.
    EXPECT_EQ(reading.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(accepting.wait_for(200ms), std::future_status::timeout);

    connection->interrupt();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), LocalConnection::Read::closed);
    server->stop();
    ASSERT_EQ(accepting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(accepting.get());
    EXPECT_FALSE(server->accept());
}

TEST_F(LocalSocket, OneServerPerNameWhileItLives) {
    std::unique_ptr<LocalConnection> none;
    EXPECT_EQ(connect_local(name_, in(1s), none), LocalConnect::not_listening);

    std::unique_ptr<LocalServer> first = listen();
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(listen_local(name_, error)) << "a second server took the name of a live one";
    EXPECT_FALSE(error.empty());
    std::unique_ptr<LocalConnection> client = connect();
    ASSERT_TRUE(client);
    EXPECT_TRUE(first->accept()) << "the first server no longer has the name";

    client.reset();
    first.reset();
    EXPECT_EQ(connect_local(name_, in(1s), none), LocalConnect::not_listening);
    std::unique_ptr<LocalServer> next = listen();
    EXPECT_TRUE(next);
}

#ifndef _WIN32
TEST_F(LocalSocket, ReplacesASocketFileThatNobodyListensOnAndKeepsItsOwnToTheUser) {
    // What a crashed server leaves: the file, and nothing listening.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name_.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
    std::unique_ptr<LocalConnection> none;
    EXPECT_EQ(connect_local(name_, in(1s), none), LocalConnect::not_listening);

    std::unique_ptr<LocalServer> server = listen();
    ASSERT_TRUE(server);
    struct stat status {};
    ASSERT_EQ(::stat(name_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(connect());
    // Nothing is left beside it, and it goes with the server.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1);
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(name_));
}
#endif

}  // namespace
