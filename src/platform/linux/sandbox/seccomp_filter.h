#pragma once

#include <string>

#include "platform/worker_process.h"

// The seccomp part of confine_worker (worker_confinement.h), through libseccomp: a filter for
// every thread of the process that ends it for starting a program, and for zorv-decode for
// opening a file or making a socket; zorv-fetch may make IP sockets only.
struct SeccompOutcome {
    enum class Kind { applied, missing, failed };
    Kind kind = Kind::failed;
    // The note when `missing`, the error when `failed`.
    std::string text;
};
SeccompOutcome apply_seccomp_filter(WorkerProfile profile);
