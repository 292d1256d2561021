#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/sandbox/landlock_rules.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "support/wait_until.h"

// The probe (confinement_probe.cpp) confines itself with confine_worker and reports each step
// it is asked to do; these tests run it as a separate process, as the workers run.
namespace {

#ifdef ZORV_SANITIZER_BUILD
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif
#ifdef __SANITIZE_ADDRESS__
constexpr bool leak_sanitizer = true;
#else
constexpr bool leak_sanitizer = false;
#endif

class Probe {
public:
    explicit Probe(const std::vector<std::string>& arguments) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            std::vector<char*> argv{const_cast<char*>(ZORV_CONFINEMENT_PROBE)};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~Probe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        if (input_ >= 0) ::close(input_);
        ::close(output_);
    }
    pid_t pid() const { return pid_; }
    // Reads its output until it holds `text` at or after `from`, or ends; where it is.
    std::size_t read_until(const std::string& text, std::size_t from = 0) {
        char buffer[4096];
        ssize_t got;
        while (output_text_.find(text, from) == std::string::npos &&
               ((got = ::read(output_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
            if (got > 0) output_text_.append(buffer, static_cast<std::size_t>(got));
        return output_text_.find(text, from);
    }
    // Ends its input, reads the rest of its output and waits for it: its wait status.
    int finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        read_until(std::string(1, '\0'));
        return reap();
    }
    // Waits for it without reading on.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    const std::string& output() const { return output_text_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string output_text_;
};

struct ProbeRun {
    std::string output;
    int status = 0;
    bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
    bool exited_normally() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool says(const std::string& line) const {
        return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
    }
    // The mechanism's note when the probe ran without it.
    std::string missing(const std::string& mechanism) const {
        std::size_t at = output.find("missing: " + mechanism);
        return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
    }
};

ProbeRun run_probe(const std::vector<std::string>& arguments) {
    Probe probe(arguments);
    ProbeRun run;
    run.status = probe.finish();
    run.output = probe.output();
    return run;
}

std::string describe(const ProbeRun& run) {
    std::string how = WIFSIGNALED(run.status)
                          ? "ended by signal " + std::to_string(WTERMSIG(run.status))
                          : "exited with " + std::to_string(WEXITSTATUS(run.status));
    return how + ", saying:\n" + run.output;
}

bool gone_or_dead(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    return status.empty() || status.find("State:\tZ") != std::string::npos ||
           status.find("State:\tX") != std::string::npos;
}

class WorkerConfinement : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.path() / ".ssh");
        write_file(home_.path() / ".ssh" / "id_rsa", "-----BEGIN PRIVATE KEY-----\n");
    }
    std::string key() const { return (home_.path() / ".ssh" / "id_rsa").string(); }
    TempHome home_;
};

TEST_F(WorkerConfinement, FetchReadsTheSystemsSettingsButNotTheHomeFolderAndWritesNothing) {
    ProbeRun run = run_probe({"fetch", "read:/etc/hosts", "read:" + key(),
                              "create:" + (home_.path() / "new").string(),
                              "create:" + (home_.path() / "tmp" / "new").string(),
                              "create:/tmp/zorv-confinement-probe-" + std::to_string(::getpid())});
    ASSERT_TRUE(run.exited_normally()) << describe(run);
    if (std::string note = run.missing("Landlock"); !note.empty()) GTEST_SKIP() << note;
    EXPECT_TRUE(run.says("read:/etc/hosts ok")) << run.output;
    EXPECT_TRUE(run.says("read:" + key() + " failed: Permission denied")) << run.output;
    for (const std::string& created :
         {(home_.path() / "new").string(), (home_.path() / "tmp" / "new").string(),
          "/tmp/zorv-confinement-probe-" + std::to_string(::getpid())})
        EXPECT_TRUE(run.says("create:" + created + " failed: Permission denied")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "new"));
}

// zorv-decode has no use for a path or a socket, nor may either worker start a program: a try
// ends it at once. Threads keep working in both.
TEST_F(WorkerConfinement, ForbiddenCallsEndTheWorkerWithSigsys) {
    struct Case {
        std::string profile;
        std::string step;
    };
    const std::vector<Case> cases = {
        {"decode", "read:" + key()},
        {"decode", "read:/etc/hosts"},
        {"decode", "create:" + (home_.path() / "new").string()},
        {"decode", "socket:inet"},
        {"decode", "socket:unix"},
        {"decode", "exec:/bin/true"},
        {"decode", "fork"},
        {"fetch", "exec:/bin/true"},
        {"fetch", "fork"},
    };
    for (const Case& test : cases) {
        // Sanitizer builds let the leak check at exit open /proc/self (seccomp_filter.cpp).
        if (sanitizer_build && (test.step.starts_with("read:") || test.step.starts_with("create:")))
            continue;
        SCOPED_TRACE(test.profile + " " + test.step);
        ProbeRun run = run_probe({test.profile, "thread", test.step});
        if (std::string note = run.missing("seccomp"); !note.empty()) GTEST_SKIP() << note;
        EXPECT_TRUE(run.says("thread ok")) << run.output;
        EXPECT_TRUE(run.killed_by(SIGSYS)) << describe(run);
    }
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "new"));
}

TEST_F(WorkerConfinement, FetchMakesIpSocketsOnlyAndCannotListen) {
    ProbeRun run = run_probe({"fetch", "thread", "socket:inet", "socket:unix", "bind"});
    ASSERT_TRUE(run.exited_normally()) << describe(run);
    if (std::string note = run.missing("seccomp"); !note.empty()) GTEST_SKIP() << note;
    EXPECT_TRUE(run.says("thread ok")) << run.output;
    EXPECT_TRUE(run.says("socket:inet ok")) << run.output;
    EXPECT_TRUE(run.says("socket:unix failed: Permission denied")) << run.output;
    if (landlock_abi() < 4)
        GTEST_SKIP() << "The kernel's Landlock (ABI " << landlock_abi()
                     << ") has no TCP rules, which came with ABI 4";
    EXPECT_TRUE(run.says("bind failed: Permission denied")) << run.output;
}

TEST_F(WorkerConfinement, FetchResolvesLocalhostAndTalksToALoopbackServer) {
    TestServer server;
    server.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hello", "text/plain");
    });
    server.start();
    std::string step = "connect:" + std::to_string(server.port());
    ProbeRun run = run_probe({"fetch", step});
    ASSERT_TRUE(run.exited_normally()) << describe(run);
    EXPECT_TRUE(run.says(step + " ok HTTP/1.1 200 OK")) << run.output;
}

TEST_F(WorkerConfinement, ARunningWorkerShowsItsFilterAndNoNewPrivileges) {
    Probe probe({"decode", "wait"});
    ASSERT_NE(probe.read_until("confined\n"), std::string::npos) << probe.output();
    if (probe.output().find("missing: seccomp") != std::string::npos)
        GTEST_SKIP() << probe.output();
    const std::string status_file = "/proc/" + std::to_string(probe.pid()) + "/status";
    auto shows = [&](const std::string& line) {
        return read_file(status_file).find("\n" + line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(wait_until([&] { return shows("Seccomp:\t2") && shows("NoNewPrivs:\t1"); }))
        << read_file(status_file);
    int status = probe.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << probe.output();
}

TEST_F(WorkerConfinement, AnAllocationOverTheMemoryCapFailsInTheWorker) {
    if (sanitizer_build)
        GTEST_SKIP() << "Sanitizer builds run the workers without an address space cap: the "
                        "sanitizers reserve terabytes of it for themselves";
    ProbeRun run = run_probe({"decode", "--memory-mib=256", "allocate:64", "allocate:512"});
    ASSERT_TRUE(run.exited_normally()) << describe(run);
    EXPECT_TRUE(run.says("allocate:64 ok")) << run.output;
    EXPECT_TRUE(run.says("allocate:512 failed: out of memory")) << run.output;
}

// Landlock from ABI 6 and the seccomp filter each keep a worker's signals to itself.
TEST_F(WorkerConfinement, SignalsDoNotLeaveTheWorker) {
    for (const char* profile : {"fetch", "decode"}) {
        SCOPED_TRACE(profile);
        ProbeRun run = run_probe({profile, "signal-parent"});
        ASSERT_TRUE(run.exited_normally()) << describe(run);
        if (std::string note = run.missing("seccomp"); !note.empty() && landlock_abi() < 6)
            GTEST_SKIP() << note << "; Landlock (ABI " << landlock_abi()
                         << ") scopes signals from ABI 6 on";
        EXPECT_TRUE(run.says("signal-parent failed: Operation not permitted")) << run.output;
    }
}

// A mechanism the kernel lacks is a note, and the worker runs with the rest.
TEST_F(WorkerConfinement, AMechanismTheKernelLacksIsANoteAndTheRestStillHolds) {
    ProbeRun run = run_probe({"fetch", "--kernel-without-landlock", "create:" + key() + ".new",
                              "socket:unix", "exec:/bin/true"});
    EXPECT_TRUE(run.says("missing: Landlock is not available (the kernel does not offer it)"))
        << run.output;
    EXPECT_TRUE(run.says("confined")) << run.output;
    EXPECT_TRUE(run.says("create:" + key() + ".new failed: Permission denied")) << run.output;
    EXPECT_TRUE(run.says("socket:unix failed: Permission denied")) << run.output;
    EXPECT_TRUE(run.killed_by(SIGSYS)) << describe(run);

    run = run_probe({"fetch", "--kernel-without-seccomp", "read:" + key(), "exec:/bin/true"});
    EXPECT_TRUE(run.says("missing: seccomp is not available (the kernel does not offer it)"))
        << run.output;
    if (landlock_abi() == 0) GTEST_SKIP() << "Landlock is not available here either";
    EXPECT_TRUE(run.says("read:" + key() + " failed: Permission denied")) << run.output;
    // Landlock lets nothing be executed either.
    EXPECT_TRUE(run.says("exec:/bin/true failed: Permission denied")) << run.output;
    EXPECT_TRUE(run.exited_normally()) << describe(run);
}

// The leak check at exit is what makes an address sanitizer run of the workers worth it: it
// must still see (and report) a leak of a confined worker, not be ended by the confinement.
TEST_F(WorkerConfinement, LeakSanitizerStillReportsFromAConfinedWorker) {
    if (!leak_sanitizer) GTEST_SKIP() << "Only an address sanitizer build checks for leaks";
    for (const char* profile : {"fetch", "decode"}) {
        SCOPED_TRACE(profile);
        ProbeRun run = run_probe({profile, "thread", "leak"});
        EXPECT_TRUE(WIFEXITED(run.status)) << describe(run);
        EXPECT_NE(run.output.find("LeakSanitizer: detected memory leaks"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("4096 byte(s) leaked in 1 allocation(s)"), std::string::npos)
            << run.output;
    }
}

// The real runner: a worker started through run_worker dies with the program that started it,
// even when that program is killed outright.
TEST_F(WorkerConfinement, AWorkerDiesWithTheProgramThatStartedIt) {
    Probe program({"run-worker"});
    std::size_t at = program.read_until("pid ");
    ASSERT_NE(at, std::string::npos) << program.output();
    ASSERT_NE(program.read_until("\n", at), std::string::npos) << program.output();
    pid_t worker = static_cast<pid_t>(std::stol(program.output().substr(at + 4)));
    ASSERT_FALSE(gone_or_dead(worker));
    // Only waited for: its output stays open as long as the worker (its heir) lives.
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    program.reap();
    EXPECT_TRUE(wait_until([&] { return gone_or_dead(worker); }, std::chrono::seconds(1)))
        << read_file("/proc/" + std::to_string(worker) + "/status");
    if (!gone_or_dead(worker)) ::kill(worker, SIGKILL);
}

}  // namespace
