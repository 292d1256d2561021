#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Short-lived helper programs that do the work on bytes from outside (web pages, downloads,
// picture files) for the program, each confined to what its task needs before it reads any of
// them (see worker_confinement.h): zorv-fetch may reach the network and nothing else,
// zorv-decode reads the descriptors it is given and writes pixels into shared memory.
//
// The talk is one JSON request on the worker's standard input and JSON lines on its standard
// output (see worker_answers.h): console lines as they come, then one result or one error.

enum class WorkerProfile { fetch, decode };

// An operating-system handle given to a worker: a file descriptor on POSIX, a HANDLE on
// Windows.
using OsHandle = std::intptr_t;

// What one run of a worker may use. The memory cap covers everything the worker maps (its
// address space on Linux, its job's committed memory on Windows).
struct WorkerLimits {
    std::uint64_t memory_bytes = std::uint64_t{1536} * 1024 * 1024;
    std::chrono::seconds cpu_time{60};
    std::chrono::milliseconds deadline{120'000};
};

struct WorkerTask {
    // The worker's executable (see find_worker_program).
    std::string program;
    WorkerProfile profile = WorkerProfile::decode;
    // One JSON object on one line, written to the worker's standard input.
    std::string request;
    // Handles the worker is given (and nothing else of ours): it knows them by the names
    // worker_handle_name gives, which the request carries. Only borrowed: the caller keeps
    // them open until run_worker returns.
    std::vector<OsHandle> handles;
    WorkerLimits limits;
    // Answers the worker's questions about the desktop's proxy for an address (zorv-fetch asks
    // before each request). Without it a question is nonsense, and standard input is closed
    // after the request.
    std::function<std::optional<std::string>(const std::string& url)> proxy_for;
    // Hears the worker's progress lines (how far its work is, from 0 to 1) as they come; they
    // are dropped without it.
    std::function<void(double fraction)> progress;
};

struct WorkerOutcome {
    enum class End {
        answered,     // a result object: `result`
        failed,       // the worker said why it failed: `error`
        crashed,      // it died (a signal, an exception code) or exited without an answer
        out_of_time,  // the deadline or its CPU time ran out; it was ended
        stopped,      // the caller's stop token; it was ended
        nonsense,     // an answer line that is no answer, too long, or too many of them
        not_started,  // it could not be started
    };
    End end = End::not_started;
    nlohmann::json result;
    // A JSON null is made without a throw, but its constructor checks invariants that could:
    // an outcome promises nothing more than that constructor.
    WorkerOutcome() noexcept(false) = default;
    // For every end but `answered`: what happened, for a status line ("the worker was ended
    // by signal 31 (SIGSYS)").
    std::string error;
};

// Runs `task` on the calling thread and waits for it: its console lines go to `console` as
// they come, and the run ends with its result, its error, or what else became of it. The
// worker is ended at once (and waited for) when `stop` is requested or the deadline passes;
// it also dies with this process. No process of it is left when this returns.
WorkerOutcome run_worker(const WorkerTask& task, const std::stop_token& stop,
                         const std::function<void(std::string_view line)>& console);

// The name that handle `index` of WorkerTask::handles has inside the worker, for the request:
// descriptor 3 + index on POSIX, the handle's own value on Windows.
std::int64_t worker_handle_name(std::size_t index, OsHandle handle);

// The worker program `name` ("zorv-fetch", "zorv-decode"): from $ZORV_WORKER_DIR when that is
// set (tests put stand-ins there), else beside this program, else in its libexec folder.
// Empty when there is none.
std::string find_worker_program(std::string_view name);
