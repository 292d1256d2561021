// A worker that misbehaves on request, for the tests of the program's side of the workers. The
// request's "do" says how; it is not confined (the confinement has tests of its own).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string text;
    std::getline(std::cin, text);
    nlohmann::json request = nlohmann::json::parse(text);
    const std::string what = request.at("do");
    say(nlohmann::json{{"console", "worker " + std::to_string(::getpid())}}.dump());
    if (what == "answer") {
        say(R"({"console":"working\u001b[2J"})");
        say(R"({"result":{"echo":)" + request.at("echo").dump() + "}}");
    } else if (what == "fail") {
        say(R"({"error":"the picture is broken"})");
    } else if (what == "crash") {
        // Dies by the signal, also where a sanitizer would catch it and exit instead.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    } else if (what == "hang") {
        for (;;) ::pause();
    } else if (what == "flood") {
        for (;;) say(R"({"console":"again"})");
    } else if (what == "long_line") {
        say(R"({"console":")" + std::string(100'000, 'x') + "\"}");
    } else if (what == "garbage") {
        say("<html>not an answer</html>");
    } else if (what == "silent_exit") {
        return 0;
    } else if (what == "answer_then_fail") {
        say(R"({"result":{}})");
        return 3;
    } else if (what == "two_answers") {
        say(R"({"result":{}})");
        say(R"({"result":{}})");
    } else if (what == "ask_proxy") {
        say(R"({"proxy_for":"https://example.org/a.jpg"})");
        std::string answer;
        std::getline(std::cin, answer);
        say(R"({"result":{"answer":)" + nlohmann::json(answer).dump() + "}}");
    } else if (what == "write_handle") {
        const std::string bytes = request.at("bytes");
        int fd = request.at("output");
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
        say(R"({"result":{}})");
    } else if (what == "count_descriptors") {
        int open = 0;
        for (int fd = 0; fd < 1024; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
        say(R"({"result":{"open":)" + std::to_string(open) + "}}");
    }
    return 0;
}
