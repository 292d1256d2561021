#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/worker_confinement.h"

// The worker's side of the talk with the program (see platform/worker_answers.h): every line
// goes out whole and at once, on standard output.

void say_console(std::string_view line);
void say_note(std::string_view note);
void say_progress(double progress);
void answer(const nlohmann::json& result);
void fail(std::string_view error);

// The request on standard input: one JSON object on one line of at most `max_bytes`; nullopt
// and `error` otherwise.
std::optional<nlohmann::json> read_request(std::size_t max_bytes, std::string& error);

// Asks the program which proxy the desktop names for `url`: an empty text for none. Nullopt
// when the program gives no answer.
std::optional<std::string> ask_program_for_proxy(const std::string& url);

// What every worker's main does first: reads its command line, confines itself to `profile`
// (passing on a note for each mechanism the system lacks) and reads the request. Nullopt when
// any of it fails; the failure is said (fail) and the worker is to exit with status 1.
struct WorkerStart {
    WorkerArguments arguments;
    nlohmann::json request;
};
std::optional<WorkerStart> start_worker(int argc, char** argv, WorkerProfile profile);
