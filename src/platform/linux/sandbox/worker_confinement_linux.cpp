#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/sandbox/landlock_rules.h"
#include "platform/linux/sandbox/seccomp_filter.h"
#include "platform/worker_confinement.h"

namespace {

bool set_limit(int resource, rlim_t value, const char* name, std::string& error) {
    rlimit limit{value, value};
    if (::setrlimit(resource, &limit) == 0) return true;
    error = std::string("cannot set ") + name + ": " + std::strerror(errno);
    return false;
}

}  // namespace

Confinement confine_worker(WorkerProfile profile, const WorkerArguments& arguments) {
    Confinement confinement;
    std::string& error = confinement.error;
    // Nothing it starts (nothing may be started) can gain rights.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = std::string("cannot drop new privileges: ") + std::strerror(errno);
        return confinement;
    }
    // It dies with the program; a program that died before this line has already orphaned it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        error = std::string("cannot die with the program: ") + std::strerror(errno);
        return confinement;
    }
    if (arguments.parent != 0 && ::getppid() != arguments.parent) ::_exit(1);
    const WorkerLimits& limits = arguments.limits;
    // Writes go only into what the program gave (a download, a picture's JPEG): no more than
    // the largest of those.
    constexpr rlim_t max_written = rlim_t{256} * 1024 * 1024;
    if (
#ifndef ZORV_SANITIZER_BUILD
        // The sanitizers reserve terabytes of address space for their shadow memory before
        // main: under a cap on it, a sanitizer build could not allocate at all.
        !set_limit(RLIMIT_AS, limits.memory_bytes, "the memory cap", error) ||
#endif
        !set_limit(RLIMIT_CPU, static_cast<rlim_t>(limits.cpu_time.count()), "the CPU time cap",
                   error) ||
        !set_limit(RLIMIT_FSIZE, max_written, "the file size cap", error) ||
        !set_limit(RLIMIT_NOFILE, 64, "the descriptor cap", error) ||
        !set_limit(RLIMIT_CORE, 0, "no core files", error))
        return confinement;
    // Landlock first: it needs to open the folders zorv-fetch may read, which zorv-decode's
    // seccomp filter would not allow.
    LandlockOutcome landlock = apply_landlock(profile);
    if (landlock.kind == LandlockOutcome::Kind::failed) {
        error = std::move(landlock.text);
        return confinement;
    }
    if (landlock.kind == LandlockOutcome::Kind::missing)
        confinement.missing.push_back(std::move(landlock.text));
    SeccompOutcome seccomp = apply_seccomp_filter(profile);
    if (seccomp.kind == SeccompOutcome::Kind::failed) {
        error = std::move(seccomp.text);
        return confinement;
    }
    if (seccomp.kind == SeccompOutcome::Kind::missing)
        confinement.missing.push_back(std::move(seccomp.text));
    return confinement;
}
