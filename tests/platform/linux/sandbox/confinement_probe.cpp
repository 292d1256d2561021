// A stand-in worker for the confinement tests: confines itself as a worker does, then does what
// the test asks and says how each step went on standard output, one line each.
//
//   confinement_probe fetch|decode [--memory-mib=N] [--kernel-without-landlock|seccomp] STEP...
//     read:PATH         open PATH for reading and read from it
//     create:PATH       create PATH for writing
//     socket:inet|unix  make a socket of that family
//     bind              bind a TCP socket to a port of 127.0.0.1
//     connect:PORT      resolve "localhost", connect to PORT and send an HTTP request
//     exec:PATH         start PATH in place of this process
//     fork              start a child process
//     thread            run a thread and wait for it
//     allocate:MIB      allocate and touch MIB mebibytes
//     signal-parent     ask whether a signal could reach the parent (signal 0)
//     wait              read standard input until it ends
//     leak              lose an allocation (for LeakSanitizer to find at exit)
//   Each step prints "STEP ok" or "STEP failed: REASON"; the first line is "confined", or
//   "not confined: ERROR"; a note for each missing mechanism comes before it as "missing: NOTE".
//
//   confinement_probe run-worker
//     runs this program as a real worker through run_worker and prints its console lines.
//   confinement_probe --memory-mib=.. --cpu-seconds=.. --parent=..   (how run_worker starts it)
//     confines itself as zorv-decode, says its process id and waits for ever.
#include <netdb.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/worker_answers.h"
#include "platform/worker_confinement.h"

namespace {

std::string failure() {
    return std::string("failed: ") + std::strerror(errno);
}

std::string read_path(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure();
    char byte;
    ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    return got < 0 ? failure() : "ok";
}

std::string create_path(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failure();
    ::close(fd);
    return "ok";
}

std::string make_socket(int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure();
    ::close(fd);
    return "ok";
}

std::string bind_tcp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::string result = bound == 0 ? "ok" : failure();
    ::close(fd);
    return result;
}

// Resolves "localhost" as a worker resolves a host name (glibc's NSS, /etc/hosts) and fetches
// the start of an HTTP answer from PORT.
std::string fetch_from(const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Asks the kernel's netlink for the addresses this host has, as libcurl's resolving
    // does: the filter refuses that socket and glibc must cope.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (int failed = ::getaddrinfo("localhost", port.c_str(), &hints, &found); failed != 0)
        return std::string("failed: cannot resolve localhost: ") + ::gai_strerror(failed);
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(found);
        return failure();
    }
    int connected = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (connected != 0) {
        std::string result = failure();
        ::close(fd);
        return result;
    }
    const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[256];
        ssize_t got;
        while (answer.find('\n') == std::string::npos &&
               (got = ::read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    answer = answer.substr(0, answer.find('\r'));
    return answer.starts_with("HTTP/") ? "ok " + answer : "failed: no answer";
}

std::string allocate(const std::string& mebibytes) {
    std::size_t bytes = std::stoull(mebibytes) * 1024 * 1024;
    void* memory = std::malloc(bytes);
    if (!memory) return "failed: out of memory";
    std::memset(memory, 1, bytes);
    std::free(memory);
    return "ok";
}

std::string run_step(const std::string& step) {
    std::string argument = step.substr(step.find(':') + 1);
    if (step.starts_with("read:")) return read_path(argument);
    if (step.starts_with("create:")) return create_path(argument);
    if (step == "socket:inet") return make_socket(AF_INET);
    if (step == "socket:unix") return make_socket(AF_UNIX);
    if (step == "bind") return bind_tcp();
    if (step.starts_with("connect:")) return fetch_from(argument);
    if (step.starts_with("allocate:")) return allocate(argument);
    if (step.starts_with("exec:")) {
        char* argv[] = {argument.data(), nullptr};
        ::execv(argument.c_str(), argv);
        return failure();
    }
    if (step == "fork") {
        pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        if (child < 0) return failure();
        ::waitpid(child, nullptr, 0);
        return "ok";
    }
    if (step == "thread") {
        bool ran = false;
        std::thread([&] { ran = true; }).join();
        return ran ? "ok" : "failed: the thread did not run";
    }
    if (step == "leak") {
        // For the sanitizer builds' leak check at exit, which must survive the confinement.
        // Lost on a thread that is gone by then, so that no stack still points at it.
        std::thread([] {
            void* volatile lost = std::malloc(4096);
            std::memset(lost, 1, 4096);
            lost = nullptr;
        }).join();
        return "ok";
    }
    if (step == "signal-parent") return ::kill(::getppid(), 0) == 0 ? "ok" : failure();
    if (step == "wait") {
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        return "ok";
    }
    return "failed: unknown step";
}

// A kernel without a mechanism, as far as confine_worker can tell: a filter of the probe's own
// makes the call that asks for it fail with `error`.
void pretend_kernel_lacks(const char* call, int error, std::initializer_list<scmp_arg_cmp> when) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter ||
        seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)),
                               seccomp_syscall_resolve_name(call),
                               static_cast<unsigned>(when.size()),
                               when.size() ? when.begin() : nullptr) != 0 ||
        seccomp_load(filter) != 0) {
        std::cout << "cannot pretend the kernel lacks " << call << std::endl;
        std::exit(1);
    }
    seccomp_release(filter);
}

// The worker run_worker starts: confined as zorv-decode, it says its process id and waits.
int be_worker(int argc, char** argv) {
    WorkerArguments arguments;
    if (!parse_worker_arguments(argc, argv, arguments)) return 2;
    Confinement confinement = confine_worker(WorkerProfile::decode, arguments);
    if (!confinement.error.empty()) return 3;
    std::string line = worker_line(WorkerLine::Kind::console, "pid " + std::to_string(::getpid()));
    (void)!::write(1, line.data(), line.size());
    for (;;) ::pause();
}

// The program's side: runs this program as a worker and prints what it says.
int run_as_program() {
    WorkerTask task;
    task.program = "/proc/self/exe";
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) task.program.assign(self, static_cast<std::size_t>(length));
    task.profile = WorkerProfile::decode;
    task.request = "{}";
    std::stop_source stop;
    WorkerOutcome outcome = run_worker(
        task, stop.get_token(), [](std::string_view line) { std::cout << line << std::endl; });
    std::cout << "worker ended: " << outcome.error << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string_view mode = argv[1];
    if (mode.starts_with("--")) return be_worker(argc, argv);
    if (mode == "run-worker") return run_as_program();
    WorkerProfile profile = mode == "fetch" ? WorkerProfile::fetch : WorkerProfile::decode;
    WorkerArguments arguments;
    int first_step = 2;
    for (; first_step < argc && std::string_view(argv[first_step]).starts_with("--");
         ++first_step) {
        std::string_view option = argv[first_step];
        if (option.starts_with("--memory-mib="))
            arguments.limits.memory_bytes = std::stoull(argv[first_step] + 13) * 1024 * 1024;
        else if (option == "--kernel-without-landlock")
            pretend_kernel_lacks("landlock_create_ruleset", ENOSYS, {});
        else if (option == "--kernel-without-seccomp")
            pretend_kernel_lacks("prctl", EINVAL, {SCMP_A0(SCMP_CMP_EQ, PR_GET_SECCOMP)});
    }
    Confinement confinement = confine_worker(profile, arguments);
    for (const std::string& note : confinement.missing) std::cout << "missing: " << note << "\n";
    if (!confinement.error.empty()) {
        std::cout << "not confined: " << confinement.error << std::endl;
        return 1;
    }
    std::cout << "confined" << std::endl;
    for (int i = first_step; i < argc; ++i)
        std::cout << argv[i] << " " << run_step(argv[i]) << std::endl;
    return 0;
}
