#pragma once

#include <string>

#include "platform/worker_process.h"

// The Landlock part of confine_worker (worker_confinement.h): at the ABI the kernel offers,
// every filesystem right it knows is handled, so that nothing is writable; zorv-fetch may
// read what name resolution and TLS need, zorv-decode no path at all. From ABI 4 on
// zorv-decode may neither bind nor connect a TCP socket and zorv-fetch may not bind one; from
// ABI 6 on both are kept from abstract unix sockets and signals outside themselves.
struct LandlockOutcome {
    enum class Kind { applied, missing, failed };
    Kind kind = Kind::failed;
    // The ABI applied; 0 unless `applied`.
    int abi = 0;
    // The note when `missing`, the error when `failed`.
    std::string text;
};
// The highest Landlock ABI this kernel offers; 0 when it offers none.
int landlock_abi();
// Restricts the calling thread (and what it starts) for good. Needs no new privileges set.
LandlockOutcome apply_landlock(WorkerProfile profile);
