/*
 * Turns a worker's output, arriving in chunks of any size, into lines and acts on each by its
 * kind. take adds a chunk to pending_, hands each complete line to take_line and keeps the rest
 * for the next chunk; finish, called at the end, accepts only an empty rest. A refused line leaves
 * its reason in outcome_.error, which take wraps into nonsense_.
 */
#include "platform/worker_answer_reader.h"

#include <mutex>
#include <set>

#include "platform/worker_answers.h"

bool WorkerAnswerReader::take(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        // The view points into pending_, so nothing may be erased before the loop is done.
        if (!take_line(std::string_view(pending_).substr(start, end - start))) {
            nonsense_ = "it answered nonsense (" + outcome_.error + ")";
            return false;
        }
    }
    pending_.erase(0, start);
    // The cap counts the newline: a rest of 65536 bytes could only end as a line of 65537.
    if (pending_.size() >= max_worker_line_bytes) {
        nonsense_ = "it answered nonsense (a line of over " +
                    std::to_string(max_worker_line_bytes) + " bytes)";
        return false;
    }
    return true;
}

bool WorkerAnswerReader::finish() {
    if (pending_.empty()) return true;
    nonsense_ = "it answered nonsense (an unfinished line)";
    return false;
}

bool WorkerAnswerReader::take_line(std::string_view text) {
    if (++lines_ > max_worker_lines || has_final_) return false;
    WorkerLine line = read_worker_line(text);
    switch (line.kind) {
        case WorkerLine::Kind::console:
            console_(line.text);
            return true;
        case WorkerLine::Kind::note:
            pass_on_worker_note(line.text, console_);
            return true;
        case WorkerLine::Kind::progress:
            if (progress_) progress_(line.progress);
            return true;
        case WorkerLine::Kind::proxy_question:
            if (!question_(line.text)) {
                outcome_.error = "a question nobody asked it to ask";
                return false;
            }
            return true;
        case WorkerLine::Kind::result:
            outcome_.end = WorkerOutcome::End::answered;
            outcome_.result = std::move(line.result);
            has_final_ = true;
            return true;
        case WorkerLine::Kind::error:
            outcome_.end = WorkerOutcome::End::failed;
            outcome_.error = std::move(line.text);
            has_final_ = true;
            return true;
        case WorkerLine::Kind::invalid:
            outcome_.error = line.text;
            return false;
    }
    return false;
}

void pass_on_worker_note(const std::string& note,
                         const std::function<void(std::string_view line)>& console) {
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        std::lock_guard guard(mutex);
        // The lock ends before console runs, so a slow console holds up no other thread.
        if (!said.insert(note).second) return;
    }
    console("The workers run without one protection: " + note);
}

std::string worker_deadline_text(std::chrono::milliseconds deadline) {
    // Rounded up: 1500 ms reads as "2 s".
    return "it ran past its deadline of " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(deadline).count()) + " s";
}

std::string worker_exit_text(long long status, bool after_answer) {
    return "it exited with status " + std::to_string(status) +
           (after_answer ? " after its answer" : " without an answer");
}
