#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The lines a worker writes on its standard output, one JSON object each:
//   {"console": "Downloading ..."}   a console line of the work, passed on as it comes
//   {"note": "Landlock is not available (...)"}   a confinement it runs without
//   {"progress": 0.45}                how far the work is, from 0 to 1
//   {"result": {...}}                 the answer; the last line
//   {"error": "the decoder ..."}      why there is no answer; the last line
//   {"proxy_for": "https://..."}      a question: which proxy the desktop names for an address;
//                                     the program answers on the worker's standard input with
//                                     {"proxy": "http://host:port"} or {"proxy": null}
// Pure: the program reads them with read_worker_line, workers write them with worker_line.

// The longest line, its end included, and the most lines one run may write.
inline constexpr std::size_t max_worker_line_bytes = std::size_t{64} * 1024;
inline constexpr std::size_t max_worker_lines = 4096;

struct WorkerLine {
    enum class Kind { console, note, progress, result, error, proxy_question, invalid };
    Kind kind = Kind::invalid;
    // console, note, error: the text (control characters replaced by spaces); proxy_question:
    // the address asked about, as sent; invalid: what is wrong with the line.
    std::string text;
    double progress = 0;    // progress: within [0, 1]
    nlohmann::json result;  // result: an object
};

// One line without its end. Anything that is not exactly one of the forms above (other keys,
// wrong types, a progress outside [0, 1], a result that is no object, invalid UTF-8, a line
// over the cap) is `invalid`.
WorkerLine read_worker_line(std::string_view line);

// The line for each form, with its end: what a worker writes.
std::string worker_line(WorkerLine::Kind kind, std::string_view text);
std::string worker_progress_line(double progress);
std::string worker_result_line(const nlohmann::json& result);
std::string worker_proxy_question_line(std::string_view url);
// The program's answer to a proxy question, and the worker's reading of it (nullopt for a line
// that is no answer; an empty text for "no proxy").
std::string worker_proxy_answer_line(const std::optional<std::string>& proxy);
std::optional<std::string> read_worker_proxy_answer(std::string_view line);
