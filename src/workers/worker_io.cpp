/*
 * Exchanges single lines with the program: messages and results leave on standard output, the
 * request and proxy answers arrive on standard input. Both kinds of input share one stream, so
 * start_worker has to read the request before ask_program_for_proxy takes the next line as its
 * answer.
 */
#include "workers/worker_io.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/worker_answers.h"

namespace {

void write_whole(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Without the flush a proxy question could sit in the buffer while the worker waits for its
    // answer.
    std::fflush(stdout);
}

// A line over the cap would be thrown away whole by the program: cut the text instead.
std::string_view capped(std::string_view text) {
    // Counted before encoding: the finished line may grow to eight times the text before it
    // reaches the cap.
    constexpr std::size_t room = max_worker_line_bytes / 8;
    return text.size() > room ? text.substr(0, room) : text;
}

}  // namespace

void say_console(std::string_view line) {
    write_whole(worker_line(WorkerLine::Kind::console, capped(line)));
}

void say_note(std::string_view note) {
    write_whole(worker_line(WorkerLine::Kind::note, capped(note)));
}

void say_progress(double progress) {
    write_whole(worker_progress_line(progress));
}

void answer(const nlohmann::json& result) {
    // Not capped, as cut JSON could not be parsed.
    write_whole(worker_result_line(result));
}

// Only says the error; the caller must still return.
void fail(std::string_view error) {
    write_whole(worker_line(WorkerLine::Kind::error, capped(error)));
}

// One line of standard input without its end; false at its end or past `max_bytes`.
static bool read_input_line(std::size_t max_bytes, std::string& line) {
    line.clear();
    // An int, so that the byte 0xFF stays distinct from EOF.
    for (int c; (c = std::getc(stdin)) != EOF;) {
        if (c == '\n') return true;
        // Comes after the newline test, so a line of exactly max_bytes passes: with 3, "abc" is
        // accepted and "abcd" is not.
        if (line.size() == max_bytes) return false;
        line.push_back(static_cast<char>(c));
    }
    return false;
}

std::optional<std::string> ask_program_for_proxy(const std::string& url) {
    write_whole(worker_proxy_question_line(url));
    std::string line;
    if (!read_input_line(max_worker_line_bytes, line)) return std::nullopt;
    return read_worker_proxy_answer(line);
}

std::optional<nlohmann::json> read_request(std::size_t max_bytes, std::string& error) {
    std::string text;
    if (!read_input_line(max_bytes, text)) {
        error = "no request of at most " + std::to_string(max_bytes) + " bytes came";
        return std::nullopt;
    }
    // The false turns exceptions off; bad JSON yields a discarded value, tested next.
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        error = "the request is not a JSON object";
        return std::nullopt;
    }
    return request;
}

std::optional<WorkerStart> start_worker(int argc, char** argv, WorkerProfile profile) {
    // Standard output carries the answer lines: the code's console lines go as such.
    redirect_console_lines(say_console);
    WorkerStart start;
    if (!parse_worker_arguments(argc, argv, start.arguments)) {
        fail("unknown arguments; this program is started by Zorv Wallpaper Changer");
        return std::nullopt;
    }
    // Needs the parsed arguments, and comes before the request is read, so the request is parsed
    // under confinement. Missing mechanisms are only noted, while an error ends the start.
    Confinement confinement = confine_worker(profile, start.arguments);
    for (const std::string& missing : confinement.missing) say_note(missing);
    if (!confinement.error.empty()) {
        fail("cannot confine the worker: " + confinement.error);
        return std::nullopt;
    }
    std::string error;
    std::optional<nlohmann::json> request = read_request(std::size_t{1024} * 1024, error);
    if (!request) {
        fail(error);
        return std::nullopt;
    }
    start.request = std::move(*request);
    return start;
}
