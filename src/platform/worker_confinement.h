#pragma once

#include <string>
#include <vector>

#include "platform/worker_process.h"

// The worker's side of worker_process.h: what a worker's main does before it reads a byte from
// outside.

// The limits and the parent that run_worker put on the worker's command line.
struct WorkerArguments {
    WorkerLimits limits;
    // The process that started the worker; 0 when not given.
    std::int64_t parent = 0;
};
// Reads "--memory-mib=N --cpu-seconds=N --parent=PID"; false for anything else.
bool parse_worker_arguments(int argc, char** argv, WorkerArguments& arguments);
// The command line arguments (after the program) that say `arguments`.
std::vector<std::string> worker_argument_list(const WorkerArguments& arguments);

// Confines the calling process (still single-threaded) to `profile`, for good:
//   Linux: no new privileges; death with the parent; rlimits (address space, CPU time, no file
//   growth, few descriptors, no core file); Landlock at the ABI the kernel offers, nothing
//   writable, no path at all for zorv-decode and for zorv-fetch only reading what name
//   resolution and TLS need (/etc, the certificates, the libraries); a seccomp filter
//   (libseccomp): zorv-decode may not open a file or make a socket (a try ends it), zorv-fetch
//   may make IP sockets only; neither may start a program. What glibc reads from a file on
//   request is read before this: std::thread::hardware_concurrency() opens
//   /sys/devices/system/cpu/online, which ends zorv-decode once it is confined.
//   Windows: the job object and the AppContainer are the parent's doing (run_worker); here
//   only what a process does for itself (no error dialogs).
// Returns a note for each mechanism this system lacks (the worker runs with the rest), such as
// "Landlock is not available (the kernel does not offer it)"; the caller passes them on. A
// mechanism that is there but fails to apply is an error: the worker must not go on.
struct Confinement {
    std::vector<std::string> missing;
    std::string error;
};
Confinement confine_worker(WorkerProfile profile, const WorkerArguments& arguments);
