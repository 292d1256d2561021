// The program's side of the workers: starting one, its answers, and every way it can go wrong,
// against a stand-in worker that misbehaves on request.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "platform/os_handle.h"
#include "platform/worker_answers.h"
#include "platform/worker_process.h"
#include "support/wait_until.h"

using testing::HasSubstr;
using End = WorkerOutcome::End;

namespace {

// What one run leaves to check. The pid is learned from the console, so it stays 0 when no "worker
// <pid>" line arrives, and process_gone() then answers false: a test cannot pass merely because
// the pid was never learned.
struct WorkerRun {
    WorkerOutcome outcome;
    std::vector<std::string> console;
    pid_t pid = 0;
};

WorkerRun run(nlohmann::json request, WorkerLimits limits = {}, std::vector<OsHandle> handles = {},
              const std::stop_token& stop = {},
              std::function<std::optional<std::string>(const std::string&)> proxy_for = {}) {
    WorkerTask task;
    task.program = STAND_IN_WORKER;
    task.request = request.dump();
    task.limits = limits;
    task.handles = std::move(handles);
    task.proxy_for = std::move(proxy_for);
    WorkerRun result;
    result.outcome = run_worker(task, stop, [&](std::string_view line) {
        result.console.emplace_back(line);
        // The prefix is seven characters long, so "worker 4321" gives 4321. std::stoi throws if no
        // number follows, and a later line of this form replaces the pid.
        if (line.starts_with("worker ")) result.pid = std::stoi(std::string(line.substr(7)));
    });
    return result;
}

// Signal 0 delivers nothing and only asks whether the pid can be signalled. An ended child that
// was not waited for still exists, so this holds only after it has been reaped. Zero and negative
// values mean groups of processes to kill() and are ruled out first.
bool process_gone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0;
}

WorkerLimits short_deadline() {
    WorkerLimits limits;
    limits.deadline = std::chrono::milliseconds(300);
    return limits;
}

}  // namespace

TEST(WorkerProcess, AnAnswerComesBackWithTheConsoleLinesMadePlain) {
    WorkerRun done = run({{"do", "answer"}, {"echo", {1, "two"}}});
    ASSERT_EQ(done.outcome.end, End::answered) << done.outcome.error;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(done.outcome.result, (nlohmann::json{{"echo", {1, "two"}}}));
    // An escape sequence cannot reach the terminal or the status line.
    EXPECT_THAT(done.console, testing::Contains("working [2J"));
    EXPECT_TRUE(process_gone(done.pid));
}

TEST(WorkerProcess, EveryWayAWorkerFailsIsToldApartAndLeavesNoProcess) {
    struct Case {
        const char* what;
        End end;
        const char* error;
    };
    const Case cases[] = {
        {"fail", End::failed, "the picture is broken"},
        {"crash", End::crashed, "it was ended by signal 11 (SIGSEGV)"},
        {"hang", End::out_of_time, "it ran past its deadline"},
        {"flood", End::nonsense, "it answered nonsense"},
        {"long_line", End::nonsense, "a line of"},
        {"garbage", End::nonsense, "not one JSON object"},
        {"silent_exit", End::crashed, "it exited with status 0 without an answer"},
        {"answer_then_fail", End::crashed, "it exited with status 3 after its answer"},
        {"two_answers", End::nonsense, "it answered nonsense"},
        {"ask_proxy", End::nonsense, "a question nobody asked it to ask"},
    };
    for (const Case& c : cases) {
        WorkerRun done = run({{"do", c.what}}, short_deadline());
        EXPECT_EQ(done.outcome.end, c.end) << c.what;
        EXPECT_THAT(done.outcome.error, HasSubstr(c.error)) << c.what;
        // This covers "answer_then_fail" and "two_answers" too: an answer that came before the
        // failure is not handed on.
        EXPECT_TRUE(done.outcome.result.is_null()) << c.what;
        EXPECT_TRUE(process_gone(done.pid)) << c.what;
    }
}

TEST(WorkerProcess, AStopEndsAWorkerAtOnce) {
    std::stop_source stop;
    // Declared after the stop source, so it is joined before the source is destroyed. It asks for
    // the stop while run() blocks the main thread.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    // The default limits apply here, not the 300 ms deadline, and End::stopped tells this ending
    // from End::out_of_time.
    WorkerRun done = run({{"do", "hang"}}, {}, {}, stop.get_token());
    EXPECT_EQ(done.outcome.end, End::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(process_gone(done.pid));
}

TEST(WorkerProcess, AMissingProgramIsNotStarted) {
    WorkerTask task;
    // A name that is not found gives an empty path, which run_worker() must turn into an outcome
    // with a message.
    task.program = find_worker_program("zorv-no-such-worker");
    EXPECT_EQ(task.program, "");
    WorkerOutcome outcome = run_worker(task, {}, [](std::string_view) {});
    EXPECT_EQ(outcome.end, End::not_started);
    EXPECT_THAT(outcome.error, HasSubstr("not installed"));
}

TEST(WorkerProcess, TheWorkerGetsTheGivenHandlesAndNothingElse) {
    // A descriptor of the program's that is not given: left open without close-on-exec.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // The stray descriptor has to stay open during this run, or the count of 3 would prove
    // nothing. It is closed before the assertion, which may return early.
    WorkerRun counted = run({{"do", "count_descriptors"}});
    ::close(stray);
    ASSERT_EQ(counted.outcome.end, End::answered) << counted.outcome.error;
    // Standard input, output and error.
    EXPECT_EQ(counted.outcome.result["open"], 3);

    int memory = ::memfd_create("test", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    OwnedHandle owned(memory);
    // The memory file is close-on-exec, so it reaches the worker only by being listed in the
    // handles. The 0 is its place in that list.
    WorkerRun written = run({{"do", "write_handle"},
                             {"bytes", "pixels"},
                             {"output", worker_handle_name(0, owned.get())}},
                            {}, {owned.get()});
    ASSERT_EQ(written.outcome.end, End::answered) << written.outcome.error;
    // "pixels" is six bytes, and both processes share one memory file, so the size is visible
    // through the program's own descriptor.
    EXPECT_EQ(handle_size(owned.get()), 6u);
}

TEST(WorkerProcess, TheProgramAnswersTheWorkersProxyQuestion) {
    std::string asked;
    WorkerRun done = run({{"do", "ask_proxy"}}, {}, {}, {}, [&](const std::string& url) {
        asked = url;
        return std::optional<std::string>("http://proxy.example:3128");
    });
    ASSERT_EQ(done.outcome.end, End::answered) << done.outcome.error;
    EXPECT_EQ(asked, "https://example.org/a.jpg");
    EXPECT_EQ(read_worker_proxy_answer(done.outcome.result["answer"].get<std::string>()),
              "http://proxy.example:3128");
}

TEST(WorkerAnswers, OnlyTheFormsOfTheTalkAreRead) {
    using Kind = WorkerLine::Kind;
    struct Case {
        const char* line;
        Kind kind;
    };
    const Case cases[] = {
        {R"({"console":"Downloading"})", Kind::console},
        {R"({"note":"no Landlock"})", Kind::note},
        {R"({"progress":0.5})", Kind::progress},
        {R"({"result":{"width":3}})", Kind::result},
        {R"({"error":"broken"})", Kind::error},
        {R"({"proxy_for":"https://a/"})", Kind::proxy_question},
        {R"({"progress":1.5})", Kind::invalid},
        {R"({"progress":"half"})", Kind::invalid},
        {R"({"result":[1]})", Kind::invalid},
        {R"({"console":3})", Kind::invalid},
        {R"({"console":"a","error":"b"})", Kind::invalid},
        {R"({"unknown":"x"})", Kind::invalid},
        {R"(["console","x"])", Kind::invalid},
        {"{\"console\":\"\xff\"}", Kind::invalid},
        {"", Kind::invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(read_worker_line(c.line).kind, c.kind) << c.line;
    // The run of x alone fills the limit and the JSON around it goes past it. The line is
    // otherwise well formed, so its length is what makes it invalid.
    const std::string too_long =
        R"({"console":")" + std::string(max_worker_line_bytes, 'x') + "\"}";
    EXPECT_EQ(read_worker_line(too_long).kind, Kind::invalid);
    // What a worker writes reads back as it was meant, text that is no UTF-8 included.
    EXPECT_EQ(read_worker_line(worker_line(Kind::error, "bad \xff byte\n")).text,
              "bad \xEF\xBF\xBD byte ");
}
