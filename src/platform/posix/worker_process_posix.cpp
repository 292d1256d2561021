/*
 * Runs a worker program as a child process, sends it a request on standard input and reads its
 * answers from standard output. run_worker sets up the channels, spawns the child and then stays
 * in one poll loop that sends pending text, feeds the answer reader and watches for a stop, the
 * deadline and the child's end. Child kills and waits for the process on whichever path the
 * function returns. Once the output has closed and the process has ended, the exit status and the
 * reader's final answer together decide the outcome.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os_handle.h"
#include "platform/posix/file_descriptor.h"
#include "platform/worker_answer_reader.h"
#include "platform/worker_answers.h"
#include "platform/worker_confinement.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using End = WorkerOutcome::End;

// Descriptors the child's file actions may dup from without clobbering its 0, 1 and 3 + i.
constexpr int high_descriptors = 100;

// Rounded up, so that 0.4 ms left gives a wait of 1 and not a busy run of zero waits. The cap of
// 60000 only wakes the loop early, which then works out the time left again.
int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// sigabbrev_np gives null for a number it has no name for; 9 becomes "signal 9 (SIGKILL)".
std::string signal_text(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) +
           (abbreviation ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

// A child started by posix_spawn, ended and waited for whatever happens to the caller.
class Child {
public:
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Above 0 only while there is a child still to wait for. Once it has been waited for, the
    // system may give the number to another process, and a kill would hit that one.
    pid_t pid_ = -1;
    int status_ = 0;
    // Waits for it; false when it has not ended yet (`block` false).
    bool reap(bool block) {
        for (;;) {
            pid_t got = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
            if (got < 0 && errno == EINTR) continue;
            // An error other than an interruption also counts as ended, since there is nothing
            // left to wait for and the caller's loop would not finish.
            if (got == pid_ || got < 0) {
                pid_ = -1;
                return true;
            }
            return false;
        }
    }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
};

}  // namespace

// Handle 0 arrives in the worker as descriptor 3, handle 2 as 5. run_worker duplicates the handles
// to these same numbers, so the two must change together.
std::int64_t worker_handle_name(std::size_t index, OsHandle) {
    return 3 + static_cast<std::int64_t>(index);
}

std::string find_worker_program(std::string_view name) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    // When set and not empty, this folder replaces the other candidates: a worker missing from it
    // is not looked for elsewhere.
    if (const char* dir = std::getenv("ZORV_WORKER_DIR"); dir && *dir) {
        candidates.push_back(fs::path(dir) / name);
    } else {
        std::error_code error;
        fs::path self = fs::read_symlink("/proc/self/exe", error);
        if (!error) {
            candidates.push_back(self.parent_path() / name);
            // For a program in /usr/bin this second place lies under /usr/libexec.
            candidates.push_back(self.parent_path().parent_path() / "libexec" /
                                 "zorv-wallpaper-changer" / name);
        }
#ifdef ZORV_INSTALLED_WORKER_DIR
        candidates.push_back(fs::path(ZORV_INSTALLED_WORKER_DIR) / name);
#endif
    }
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        // Folders can pass the X_OK check as well, hence the test for a regular file.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error))
            return candidate.string();
    }
    return {};
}

WorkerOutcome run_worker(const WorkerTask& task, const std::stop_token& stop,
                         const std::function<void(std::string_view line)>& console) {
    WorkerOutcome outcome;
    // Reads errno, so it must be called before another system call can change it.
    auto system_failure = [&](const char* what) {
        outcome.end = End::not_started;
        outcome.error = std::string(what) + ": " + std::strerror(errno);
        return outcome;
    };
    if (task.program.empty()) {
        outcome.error = "the worker program is not installed";
        return outcome;
    }
    // Standard input is a socket, so that a worker gone early makes the write fail instead of
    // raising SIGPIPE in the program; standard output a pipe.
    int request_pair[2], answer_pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request_pair) != 0)
        return system_failure("cannot make a socket pair");
    // Wrapped at once, so that each early return below closes both ends.
    FileDescriptor request_ours(request_pair[0]), request_theirs(request_pair[1]);
    if (::pipe2(answer_pipe, O_CLOEXEC) != 0) return system_failure("cannot make a pipe");
    FileDescriptor answer_ours(answer_pipe[0]), answer_theirs(answer_pipe[1]);

    // Everything the child gets is first put above the numbers it gets it as.
    std::vector<OwnedHandle> lifted;
    // Without this step, handles {4, 3} would go wrong: copying 4 onto 3 destroys the old 3 before
    // it can be copied onto 4. Numbers from 100 up stay clear of the targets for up to 97 handles.
    // The high copies are close-on-exec, while dup2 makes targets that survive the exec.
    auto lift = [&](int fd) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, high_descriptors);
        if (high >= 0) lifted.emplace_back(high);
        return high;
    };
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    struct ActionsEnd {
        posix_spawn_file_actions_t* actions;
        ~ActionsEnd() { ::posix_spawn_file_actions_destroy(actions); }
    } actions_end{&actions};
    int request_high = lift(request_theirs.get()), answer_high = lift(answer_theirs.get());
    if (request_high < 0 || answer_high < 0) return system_failure("cannot pass descriptors");
    ::posix_spawn_file_actions_adddup2(&actions, request_high, 0);
    ::posix_spawn_file_actions_adddup2(&actions, answer_high, 1);
    // File actions run in the order they are added, so the closing of everything higher must come
    // after these copies. With two handles the worker keeps 0 to 4, and closing starts at 5.
    for (std::size_t i = 0; i < task.handles.size(); ++i) {
        int high = lift(static_cast<int>(task.handles[i]));
        if (high < 0) return system_failure("cannot pass descriptors");
        ::posix_spawn_file_actions_adddup2(&actions, high, 3 + static_cast<int>(i));
    }
    // Nothing else of the program's reaches the worker, whatever a library left open.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(task.handles.size()));

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    struct AttributesEnd {
        posix_spawnattr_t* attributes;
        ~AttributesEnd() { ::posix_spawnattr_destroy(attributes); }
    } attributes_end{&attributes};
    // A blocked or ignored signal stays so across exec. The worker therefore starts with nothing
    // blocked and default handling, whatever the calling thread had set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    WorkerArguments arguments{task.limits, static_cast<std::int64_t>(::getpid())};
    std::vector<std::string> argument_texts = worker_argument_list(arguments);
    // These pointers lead into task.program and `argument_texts`, which must stay unchanged until
    // the spawn has returned.
    std::vector<char*> argv{const_cast<char*>(task.program.c_str())};
    for (std::string& text : argument_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    Child child;
    // posix_spawn returns its error number and does not promise to set errno, so the number is
    // copied there for system_failure. The pid is not reliable after a failure, and -1 keeps Child
    // from killing by it.
    if (int failed = ::posix_spawn(&child.pid_, task.program.c_str(), &actions, &attributes,
                                   argv.data(), environ);
        failed != 0) {
        child.pid_ = -1;
        errno = failed;
        return system_failure(("cannot start " + task.program).c_str());
    }
    // The program must drop its copies of the worker's ends, the lifted ones included. While it
    // held a write end of the answer pipe, reading would not reach the end of file after the
    // worker had gone.
    lifted.clear();
    request_theirs.close();
    answer_theirs.close();
    // A pidfd turns readable when the process ends, which lets the same poll wait for that too. On
    // failure it is -1, and the loop falls back to asking waitpid.
    FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child.pid_, 0)));

    // A stop wakes the wait through a pipe.
    int wake_pipe[2];
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return system_failure("cannot make a pipe");
    FileDescriptor wake_read(wake_pipe[0]), wake_write(wake_pipe[1]);
    // Declared after the pipe's descriptors, so it is destroyed first: its destructor waits for a
    // callback running in another thread, and the pipe is still open for it.
    std::stop_callback on_stop(stop, [&] {
        char byte = 1;
        (void)!::write(wake_write.get(), &byte, 1);
    });

    ::fcntl(request_ours.get(), F_SETFL, O_NONBLOCK);
    // What is still to go to the worker: the request, then the answers to its questions. Without
    // questions to answer its standard input ends after the request.
    std::string outgoing = task.request + "\n";
    bool input_open = true;
    WorkerAnswerReader reader(
        console,
        [&](const std::string& url) {
            if (!task.proxy_for || !input_open) return false;
            outgoing += worker_proxy_answer_line(task.proxy_for(url));
            return true;
        },
        task.progress);
    // Both are needed, and they can come in either order: a worker that has ended may leave
    // answers in the pipe, and one that has closed its output may still be running.
    bool answer_closed = false, ended = false;
    const Clock::time_point deadline = Clock::now() + task.limits.deadline;

    // Ends and waits for the child before returning, and drops the result, so that a failed run
    // hands over no partial answer.
    auto finish_with = [&](End end, std::string error) {
        child.end();
        outcome.end = end;
        outcome.error = std::move(error);
        outcome.result = nullptr;
        return outcome;
    };
    while (!answer_closed || !ended) {
        if (stop.stop_requested()) return finish_with(End::stopped, "stopped");
        if (Clock::now() >= deadline)
            return finish_with(End::out_of_time, worker_deadline_text(task.limits.deadline));
        // poll skips negative descriptors, so finished sources are passed as -1. The request
        // socket is watched only while text is waiting, because it is writable most of the time
        // and would wake the loop without end.
        pollfd ready[4] = {{wake_read.get(), POLLIN, 0},
                           {answer_closed ? -1 : answer_ours.get(), POLLIN, 0},
                           {ended || process.get() < 0 ? -1 : process.get(), POLLIN, 0},
                           {outgoing.empty() ? -1 : request_ours.get(), POLLOUT, 0}};
        // Without a pidfd (an old kernel) the end is looked for every so often.
        int wait = milliseconds_until(deadline);
        if (process.get() < 0 && answer_closed) wait = std::min(wait, 20);
        if (::poll(ready, 4, wait) < 0 && errno != EINTR)
            return finish_with(End::crashed, "poll failed");
        if (ready[3].revents) {
            ssize_t sent =
                ::send(request_ours.get(), outgoing.data(), outgoing.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                outgoing.erase(0, static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                outgoing.clear();  // it stopped reading; its end tells why
                input_open = false;
            }
            // Closes only the sending half, so the worker reads an end of input. With a proxy
            // callback the input stays open for later answers.
            if (outgoing.empty() && input_open && !task.proxy_for) {
                ::shutdown(request_ours.get(), SHUT_WR);
                input_open = false;
            }
        }
        if (ready[1].revents) {
            char buffer[16384];
            ssize_t got = ::read(answer_ours.get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                answer_closed = true;
            } else {
                if (!reader.take(std::string_view(buffer, static_cast<std::size_t>(got))))
                    return finish_with(End::nonsense, reader.nonsense());
            }
        }
        // With a pidfd the child has already ended, so a blocking wait returns at once. Without
        // one, waitpid is only asked, and the next round tries again within 20 ms.
        if (!ended && (ready[2].revents || (process.get() < 0 && answer_closed)))
            ended = child.reap(process.get() >= 0);
    }
    if (!reader.finish()) return finish_with(End::nonsense, reader.nonsense());
    const int status = child.status_;
    // Looked at before the final answer, so a worker killed by a signal fails even if it had
    // answered. SIGXCPU is the kernel's signal for a used-up CPU limit and counts as running out
    // of time.
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        if (signal == SIGXCPU) return finish_with(End::out_of_time, "it used up its CPU time");
        if (signal == SIGSYS)
            return finish_with(End::crashed, "the sandbox ended it for a forbidden system call (" +
                                                 signal_text(signal) + ")");
        return finish_with(End::crashed, "it was ended by " + signal_text(signal));
    }
    if (!reader.has_final())
        return finish_with(End::crashed, worker_exit_text(WEXITSTATUS(status), false));
    // An answer stands only with exit code 0; other final outcomes are passed on whatever the
    // code.
    if (reader.outcome().end == End::answered && WEXITSTATUS(status) != 0)
        return finish_with(End::crashed, worker_exit_text(WEXITSTATUS(status), true));
    return std::move(reader.outcome());
}
