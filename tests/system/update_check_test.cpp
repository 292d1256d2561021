/*
 * Checks the version comparison on its own and then the fetching of a published version over HTTP
 * from a local server. A fetch gives the version text only when it is newer than the installed
 * one, and nullopt for older versions, unusable answers and failed connections alike. A handler
 * has to be registered before the server starts, and whatever it captures by reference has to
 * outlive its last call.
 */
#include "system/update_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/gate.h"
#include "support/test_server.h"

namespace {

struct VersionCase {
    const char* remote;
    bool newer;
};

TEST(UpdateCheck, ComparesDottedVersionsPartByPart) {
    // Parts compare as numbers and missing ones count as zero: "2.0" equals 2.0.0, while "10.0.0"
    // is newer although it sorts before it as text. The long row exceeds any built-in integer type
    // and must still count as newer.
    const VersionCase cases[] = {
        {"2.0.0", false},
        {"2.0.0\n", false},
        {" 2.0.0\r\n", false},
        {"2.0", false},
        {"2.0.1", true},
        {"2.1", true},
        {"2.0.0.1", true},
        {"10.0.0", true},
        {"3", true},
        {"1.9.9", false},
        {"1.99.99", false},
        {"02.0.1", true},
        {"2.0.0.0", false},
        {"99999999999999999999999.0", true},
        // No version: never newer, however it sorts as text.
        {"", false},
        {"v2.1", false},
        {"2.1-beta", false},
        {"2..1", false},
        {"2.1.", false},
        {".2.1", false},
        {"2. 1", false},
        {"<html>3.0</html>", false},
    };
    for (const auto& [remote, newer] : cases)
        EXPECT_EQ(is_newer_version(remote, "2.0.0"), newer) << '"' << remote << '"';
}

class UpdateServer : public testing::Test {
protected:
    // Serves `body` with `status` at /version.txt.
    void serve(int status, std::string body, std::string type = "text/plain") {
        // Captured by copy, since the handler runs on a server thread after serve() has returned
        // and its parameters are gone.
        server.server.Get("/version.txt", [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
        server.start();
    }
    std::optional<std::string> check() {
        return fetch_newer_version(server.url("/version.txt"), "2.0.0");
    }
    // Runs before the members are destroyed, so a handler still held at the gate can finish before
    // the server goes.
    void TearDown() override { answer.open(); }

    // Declared before the server and so destroyed after it, because handlers use it.
    Gate answer;  // holds the answers of a slow server
    TestServer server;
};

TEST_F(UpdateServer, NewerPublishedVersionIsFound) {
    serve(200, "2.1\n");
    EXPECT_EQ(check(), "2.1");
}

TEST(UpdateCheck, SameOrOlderVersionIsNotNewer) {
    for (const char* body : {"2.0.0\n", "1.9.9"}) {
        TestServer one;
        one.server.Get("/v", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/plain");
        });
        one.start();
        EXPECT_EQ(fetch_newer_version(one.url("/v"), "2.0.0"), std::nullopt) << body;
    }
}

TEST_F(UpdateServer, PortalPageIsNoVersion) {
    serve(200, "<!DOCTYPE html><html><body>Sign in to the network</body></html>", "text/html");
    EXPECT_EQ(check(), std::nullopt);
}

TEST_F(UpdateServer, OnlyStatus200Counts) {
    // Atomic because the test writes it while server threads read it.
    std::atomic<int> status{404};
    server.server.Get("/version.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (status != 204) res.set_content("9.9.9", "text/plain");
    });
    server.start();
    // The body would count as newer, so only the status can explain the nullopt; 201 shows that
    // success codes other than 200 don't count either.
    for (int answer : {404, 500, 204, 302, 201}) {
        status = answer;
        EXPECT_EQ(check(), std::nullopt) << answer;
    }
}

TEST_F(UpdateServer, ASlowAnswerGivesUpAfterTheLimit) {
    server.server.Get("/version.txt", [&](const httplib::Request&, httplib::Response& res) {
        answer.pass();  // held until the test ends
        res.set_content("9.9.9", "text/plain");
    });
    server.start();
    // The limit is the program's ten seconds, made short here; the server holds its answer for
    // far longer, so only the limit can end the check.
    EXPECT_EQ(
        fetch_newer_version(server.url("/version.txt"), "2.0.0", std::chrono::milliseconds(300)),
        std::nullopt);
    // Shows that the request reached the server, so the nullopt didn't come from a failed
    // connection.
    EXPECT_EQ(answer.arrived(), 1);
}

TEST(UpdateCheck, NoServerIsNoUpdate) {
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/version.txt";
    EXPECT_EQ(fetch_newer_version(url, "2.0.0"), std::nullopt);
    EXPECT_EQ(fetch_newer_version("file:///etc/hostname", "2.0.0"), std::nullopt);
}

}  // namespace
