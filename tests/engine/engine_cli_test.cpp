// zorv-engine as a user runs it: a real process, a temporary HOME, a loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "support/test_server.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

struct EngineRun {
    int exit_code;
    std::vector<std::string> lines;  // standard output
};

EngineRun run_engine(const std::string& arguments) {
    std::string command = std::string("'") + ZORV_ENGINE_EXE + "' " + arguments + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EngineRun run{-1, {}};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0, end; start < output.size(); start = end + 1) {
        end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        run.lines.push_back(output.substr(start, end - start));
    }
    return run;
}

class EngineCli : public testing::Test {
protected:
    void SetUp() override {
        server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<a href='img/a.jpg'>A &amp; B</a><a name=x>no href</a>"
                                 "<A HREF=\"/b.png?x=1\">b</A>",
                                 "text/html");
        });
        server.start();
    }

    TempHome home;
    TestServer server;
};

TEST_F(EngineCli, LinksListsEveryAnchorOfAWebPageOrAFile) {
    EngineRun web = run_engine("--links " + server.url("/page"));
    EXPECT_EQ(web.exit_code, 0);
    ASSERT_EQ(web.lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(web.lines[0]),
              (nlohmann::json{{"href", "img/a.jpg"}, {"url", server.url("/img/a.jpg")}, {"text", "A & B"}}));
    EXPECT_EQ(nlohmann::json::parse(web.lines[1])["url"], server.url("/b.png?x=1"));

    write_file(home.path() / "my page.html", "<p><a href='../pics/x.webp'>x</a>");
    EngineRun file = run_engine("--links '" + (home.path() / "my page.html").string() + "'");
    EXPECT_EQ(file.exit_code, 0);
    ASSERT_EQ(file.lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(file.lines[0])["url"],
              "file://" + home.path().parent_path().string() + "/pics/x.webp");
}

TEST_F(EngineCli, PickPrintsTheAddressTheStoredSourcesGive) {
    write_file(home.settings_file(), "{\"sources\": [\"" + server.url("/page") + "\"]}");
    EngineRun found = run_engine("--pick");
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_THAT(found.lines, ElementsAre("Settings loaded.", server.url("/img/a.jpg")));

    write_file(home.settings_file(),
               "{\"sources\": [\"http://127.0.0.1:" + std::to_string(closed_port()) + "/\"]}");
    EngineRun none = run_engine("--pick");
    EXPECT_EQ(none.exit_code, 1);
    ASSERT_EQ(none.lines.size(), 3u);
    EXPECT_THAT(none.lines[1], HasSubstr("Error scraping http://127.0.0.1:"));
    EXPECT_EQ(none.lines[2], "No wallpaper found.");
}

TEST_F(EngineCli, BadArgumentsGetTheUsageAndExitTwo) {
    for (const char* arguments : {"--bogus", "--links", "--pick extra", "--links a b"})
        EXPECT_EQ(run_engine(arguments).exit_code, 2) << arguments;
    EXPECT_EQ(run_engine("--links /nonexistent/page.html").exit_code, 1);
}

}  // namespace
