#pragma once

#include "platform/windows/scoped_handle.h"
// After windows.h, which it builds on.
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/worker_process.h"

// Where a worker's process is confined beyond its job: an AppContainer of its own kind, or,
// where the system has none or it fails, a restricted token at low integrity.

// The AppContainer of workers of `profile` ("Zorv.Decode" without capabilities, "Zorv.Fetch"
// with internetClient), made once per user and looked up once per run of the program.
struct WorkerContainer {
    PSID sid = nullptr;  // kept for the run of the program
    std::vector<SID_AND_ATTRIBUTES> capabilities;
};
// Nullptr with `why_not` when the system offers no AppContainers or making one failed.
const WorkerContainer* worker_container(WorkerProfile profile, std::string& why_not);

// Lets the container read and run the worker's program and the DLLs beside it, in `folder`.
Status let_container_read(const WorkerContainer& container, const std::wstring& folder);

// This process's token with every privilege but the one to pass through folders dropped, at
// low integrity, for CreateProcessAsUserW; empty with `error` when it cannot be had.
ScopedHandle low_integrity_token(std::string& error);
