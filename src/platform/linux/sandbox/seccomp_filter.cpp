#include "platform/linux/sandbox/seccomp_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

// The filter allows by default and names what it forbids. A list of allowed calls would be
// tighter, but what glibc, libcurl, OpenSSL and the image libraries call changes from one
// version to the next (statx for fstat, rseq, clone3, getrandom, new futex and epoll calls): a
// worker killed for an ordinary call after a library update is a worker that does not work.
// The filesystem is Landlock's (landlock_rules.h); this filter keeps the workers from starting
// programs, from the kernel's rarely used and risky interfaces, and zorv-decode from files and
// sockets even where Landlock is missing.
//
// Sanitizer builds (ZORV_SANITIZER_BUILD, set by CMake from ZORV_SANITIZE): LeakSanitizer
// checks for leaks at exit from a tracer that it starts with clone (CLONE_VM without
// CLONE_THREAD) and that attaches to each thread with ptrace, after reading /proc/self/task
// and /proc/self/maps. Those builds allow such clones and ptrace, and leave zorv-decode's
// opens to Landlock (which lets them read /proc and the suppressions file only, see
// landlock_rules.cpp); a fork or a started program still ends the worker. ThreadSanitizer's
// background thread is a thread like any other.

namespace {

struct FilterEnd {
    void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterEnd>;

// Starting a program, or reaching into another process: ends the worker.
constexpr const char* program_calls[] = {
    "execve", "execveat", "fork", "vfork", "process_vm_readv", "process_vm_writev",
#ifndef ZORV_SANITIZER_BUILD
    "ptrace",
#endif
};

// Interfaces no worker has any use for, most of them a way into the kernel's less travelled
// code, or past the filter (io_uring opens files without a system call of its own). They
// fail with EPERM rather than end the worker: a library that only probes one copes.
constexpr const char* kernel_calls[] = {
    "io_uring_setup",
    "io_uring_enter",
    "io_uring_register",
    "bpf",
    "perf_event_open",
    "userfaultfd",
    "keyctl",
    "add_key",
    "request_key",
    "mount",
    "umount2",
    "pivot_root",
    "chroot",
    "unshare",
    "setns",
    "fsopen",
    "fsconfig",
    "fsmount",
    "fspick",
    "open_tree",
    "move_mount",
    "mount_setattr",
    "kexec_load",
    "kexec_file_load",
    "init_module",
    "finit_module",
    "delete_module",
    "reboot",
    "swapon",
    "swapoff",
    "acct",
    "quotactl",
    "quotactl_fd",
    "settimeofday",
    "clock_settime",
    "clock_adjtime",
    "adjtimex",
    "syslog",
    "personality",
    "name_to_handle_at",
    "open_by_handle_at",
    "pidfd_getfd",
    "kcmp",
    "iopl",
    "ioperm",
    "modify_ldt",
    "lookup_dcookie",
    "vhangup",
    "fanotify_init",
    "sethostname",
    "setdomainname",
    "uselib",
    "process_madvise",
};

// Calls that change the filesystem by path. Landlock forbids them too; these keep them
// forbidden on a kernel without it.
constexpr const char* path_changes[] = {
    "mkdir",     "mkdirat",   "mknod",    "mknodat",   "link",        "linkat",       "symlink",
    "symlinkat", "unlink",    "unlinkat", "rmdir",     "rename",      "renameat",     "renameat2",
    "truncate",  "chmod",     "fchmodat", "chown",     "lchown",      "fchownat",     "utime",
    "utimes",    "futimesat", "setxattr", "lsetxattr", "removexattr", "lremovexattr",
};

#ifdef ZORV_SANITIZER_BUILD
constexpr scmp_datum_t clone_allowed_flags = CLONE_THREAD | CLONE_VM;
#else
constexpr scmp_datum_t clone_allowed_flags = CLONE_THREAD;
#endif

// zorv-decode has no use for a path or a socket: it is given its descriptors.
constexpr const char* decode_opens[] = {"open", "openat", "openat2", "creat"};
constexpr const char* decode_sockets[] = {"socket", "socketpair"};

class FilterBuilder {
public:
    explicit FilterBuilder(scmp_filter_ctx filter) : filter_(filter) {}
    std::string error;

    // `action` for call `name` under `conditions`; a call this libseccomp or this
    // architecture does not know is left out.
    bool add(const char* name, std::uint32_t action,
             std::initializer_list<scmp_arg_cmp> conditions = {}) {
        int call = seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR) return true;
        int failed =
            seccomp_rule_add_array(filter_, action, call, static_cast<unsigned>(conditions.size()),
                                   conditions.size() ? conditions.begin() : nullptr);
        if (failed == 0) return true;
        error = std::string("cannot add the rule for ") + name + ": " + std::strerror(-failed);
        return false;
    }
    template <std::size_t count>
    bool add_all(const char* const (&names)[count], std::uint32_t action) {
        for (const char* name : names)
            if (!add(name, action)) return false;
        return true;
    }

private:
    scmp_filter_ctx filter_;
};

// Every address family but the two IP ones, for a socket call of zorv-fetch: fails with
// EACCES, as the resolver expects of a refused nscd or netlink socket. `allowed_too` is one
// more family that may be used.
bool refuse_other_families(FilterBuilder& builder, const char* call, int allowed_too) {
    for (int family = 0; family < AF_MAX; ++family) {
        if (family == AF_INET || family == AF_INET6 || family == allowed_too) continue;
        if (!builder.add(call, SCMP_ACT_ERRNO(EACCES),
                         {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))}))
            return false;
    }
    // The family is an int: anything above the known ones, or with bits above it set.
    return builder.add(call, SCMP_ACT_ERRNO(EACCES),
                       {SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(AF_MAX))});
}

// zorv-fetch reads the resolver's and TLS's files: an open for writing or creating fails.
bool refuse_writing_opens(FilterBuilder& builder) {
    for (auto [call, flags_argument] : {std::pair{"open", 1u}, std::pair{"openat", 2u}}) {
        for (scmp_datum_t flag : {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR},
                                  scmp_datum_t{O_CREAT}, scmp_datum_t{O_TRUNC}}) {
            scmp_arg_cmp condition{flags_argument, SCMP_CMP_MASKED_EQ, flag, flag};
            if (!builder.add(call, SCMP_ACT_ERRNO(EACCES), {condition})) return false;
        }
    }
    // openat2's flags are in a structure the filter cannot read; glibc's open does not use it.
    return builder.add("openat2", SCMP_ACT_ERRNO(ENOSYS)) &&
           builder.add("creat", SCMP_ACT_ERRNO(EACCES));
}

// Signals for the worker itself only, which Landlock keeps to it only from ABI 6 on: an
// older kernel would let it end or stop any program of the user's.
bool refuse_outside_signals(FilterBuilder& builder) {
    const auto self = static_cast<scmp_datum_t>(::getpid());
    for (const char* call : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        if (!builder.add(call, SCMP_ACT_ERRNO(EPERM), {SCMP_A0(SCMP_CMP_NE, self)})) return false;
    // By thread number alone, or through a process descriptor: glibc uses neither.
    return builder.add("tkill", SCMP_ACT_ERRNO(EPERM)) &&
           builder.add("pidfd_send_signal", SCMP_ACT_ERRNO(EPERM));
}

}  // namespace

SeccompOutcome apply_seccomp_filter(WorkerProfile profile) {
    SeccompOutcome outcome;
    // A kernel without seccomp says EINVAL to this.
    if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL) {
        outcome.kind = SeccompOutcome::Kind::missing;
        outcome.text = "seccomp is not available (the kernel does not offer it)";
        return outcome;
    }
    // Level 3 is where the kernel can end the whole process (SECCOMP_RET_KILL_PROCESS, Linux
    // 4.14); ending a single thread of a decoder would leave the rest running.
    if (seccomp_api_get() < 3) {
        outcome.kind = SeccompOutcome::Kind::missing;
        outcome.text =
            "seccomp is not available (the kernel is too old to end a process for a "
            "forbidden call)";
        return outcome;
    }
    Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) {
        outcome.text = "cannot make the seccomp filter";
        return outcome;
    }
    // The filter knows the native architecture only (x86-64 here): a call through another
    // (int 0x80 for i386, or an x32 number) ends the worker. Every thread gets the filter,
    // including any a sanitizer runtime started before.
    if (int failed = seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
        failed != 0 || (failed = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1)) != 0) {
        outcome.text = std::string("cannot set up the seccomp filter: ") + std::strerror(-failed);
        return outcome;
    }
    FilterBuilder builder(filter.get());
    const std::uint32_t kill = SCMP_ACT_KILL_PROCESS;
    bool built =
        builder.add_all(program_calls, kill) &&
        // Threads (CLONE_THREAD) only: a new process is a way to start a program. Sanitizer
        // builds also let LeakSanitizer start its tracer, a process sharing the memory.
        builder.add("clone", kill,
                    {SCMP_A0(SCMP_CMP_MASKED_EQ, clone_allowed_flags, scmp_datum_t{0})}) &&
        // clone3 passes its flags in a structure the filter cannot read: glibc then falls back
        // to clone for its threads.
        builder.add("clone3", SCMP_ACT_ERRNO(ENOSYS)) &&
        builder.add_all(kernel_calls, SCMP_ACT_ERRNO(EPERM)) && refuse_outside_signals(builder);
    if (built && profile == WorkerProfile::decode) {
        built = builder.add_all(path_changes, kill) && builder.add_all(decode_sockets, kill);
#ifndef ZORV_SANITIZER_BUILD
        built = built && builder.add_all(decode_opens, kill);
#endif
    }
    if (built && profile == WorkerProfile::fetch) {
        // libcurl wakes a transfer from its resolver thread through a unix socket pair: a pair
        // reaches nothing outside the worker.
        built = builder.add_all(path_changes, SCMP_ACT_ERRNO(EACCES)) &&
                refuse_other_families(builder, "socket", -1) &&
                refuse_other_families(builder, "socketpair", AF_UNIX) &&
                refuse_writing_opens(builder);
    }
    if (!built) {
        outcome.text = std::move(builder.error);
        return outcome;
    }
    if (int failed = seccomp_load(filter.get()); failed != 0) {
        outcome.text = std::string("cannot load the seccomp filter: ") + std::strerror(-failed);
        return outcome;
    }
    outcome.kind = SeccompOutcome::Kind::applied;
    return outcome;
}
