#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/worker_process.h"

// What the program makes of a worker's standard output, whatever the system: the bytes as they
// come, cut into answer lines (worker_answers.h) with the caps on their length and number,
// console lines and notes passed on, the one result or error kept. Used by run_worker on each
// system, which adds how the process ended.
class WorkerAnswerReader {
public:
    // `question` takes a worker's question which proxy to use for an address (see
    // worker_answers.h) and queues the answer; false when the worker may not ask (nobody gave
    // an answer for it, or its input has ended).
    // `progress` (when given) hears the worker's progress lines.
    WorkerAnswerReader(const std::function<void(std::string_view line)>& console,
                       std::function<bool(const std::string& url)> question,
                       std::function<void(double fraction)> progress = {})
        : console_(console), question_(std::move(question)), progress_(std::move(progress)) {}

    // The next bytes of the output; false when they make the answer nonsense (nonsense() says
    // why). Nothing more is to be taken then.
    bool take(std::string_view bytes);
    // The output has ended: false when it ends in an unfinished line.
    bool finish();
    // Whether the last line, a result or an error, came.
    bool has_final() const { return has_final_; }
    // The outcome so far: `answered` with the result or `failed` with the worker's error once
    // the last line came.
    WorkerOutcome& outcome() { return outcome_; }
    // "it answered nonsense (...)" once take or finish returned false.
    const std::string& nonsense() const { return nonsense_; }

private:
    bool take_line(std::string_view text);

    const std::function<void(std::string_view line)>& console_;
    std::function<bool(const std::string& url)> question_;
    std::function<void(double fraction)> progress_;
    WorkerOutcome outcome_;
    std::string pending_;
    std::string nonsense_;
    std::size_t lines_ = 0;
    bool has_final_ = false;
};

// Passes on a confinement note of a worker as a console line, each note once per run of the
// program, not once per worker.
void pass_on_worker_note(const std::string& note,
                         const std::function<void(std::string_view line)>& console);

// The texts of ends that every system words alike.
std::string worker_deadline_text(std::chrono::milliseconds deadline);
std::string worker_exit_text(long long status, bool after_answer);
