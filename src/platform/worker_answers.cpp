/*
 * Reads and writes the one-line JSON messages between the program and its workers.
 * read_worker_line is strict: whatever does not fit comes back as an `invalid` line with the
 * reason as its text, not as an exception. The writers dump without indentation, and JSON escapes
 * a line break inside a text, so each message stays on one line and the newline added at the end
 * is the only one.
 */
#include "platform/worker_answers.h"

#include <cmath>

namespace {

// Control characters would let a worker forge console or status text (a second line, a
// terminal escape): they become spaces.
std::string plain_text(const std::string& text) {
    std::string plain = text;
    // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be
    // negative there, count as below 0x20 and be blanked.
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return plain;
}

WorkerLine invalid(std::string why) {
    return {WorkerLine::Kind::invalid, std::move(why), 0, {}};
}

}  // namespace

WorkerLine read_worker_line(std::string_view line) {
    // The line comes without its newline, hence the + 1: 65535 bytes pass, 65536 do not.
    if (line.size() + 1 > max_worker_line_bytes)
        return invalid("a line of " + std::to_string(line.size()) + " bytes");
    // With exceptions off, text that fails to parse gives a discarded value, tested next.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object() || value.size() != 1)
        return invalid("a line that is not one JSON object with one member");
    // The one member, through an iterator that outlives the statement (a structured binding
    // to *items().begin() would name a temporary that is gone on the next line).
    const auto only = value.cbegin();
    const std::string& key = only.key();
    const nlohmann::json& member = only.value();
    // Shared by the three kinds whose text is shown to people, so each of them goes through
    // plain_text.
    auto text_of = [&](WorkerLine::Kind kind) {
        if (!member.is_string()) return invalid("\"" + key + "\" is not text");
        return WorkerLine{kind, plain_text(member.get<std::string>()), 0, {}};
    };
    if (key == "console") return text_of(WorkerLine::Kind::console);
    if (key == "note") return text_of(WorkerLine::Kind::note);
    if (key == "error") return text_of(WorkerLine::Kind::error);
    if (key == "progress") {
        if (!member.is_number()) return invalid("\"progress\" is not a number");
        double progress = member.get<double>();
        // Both ends are accepted: 0 and 1 are valid progress.
        if (!std::isfinite(progress) || progress < 0 || progress > 1)
            return invalid("\"progress\" is outside 0 to 1");
        return {WorkerLine::Kind::progress, {}, progress, {}};
    }
    if (key == "proxy_for") {
        if (!member.is_string()) return invalid("\"proxy_for\" is not text");
        return {WorkerLine::Kind::proxy_question, member.get<std::string>(), 0, {}};
    }
    if (key == "result") {
        if (!member.is_object()) return invalid("\"result\" is not an object");
        return {WorkerLine::Kind::result, {}, 0, member};
    }
    return invalid("an unknown member \"" + key + "\"");
}

std::string worker_line(WorkerLine::Kind kind, std::string_view text) {
    // Any kind but note and error is written as console; the other forms have their own functions
    // below.
    const char* key = kind == WorkerLine::Kind::note    ? "note"
                      : kind == WorkerLine::Kind::error ? "error"
                                                        : "console";
    // Text that is not UTF-8 is kept readable rather than refused: bytes become U+FFFD.
    nlohmann::json line = {{key, std::string(text)}};
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string worker_progress_line(double progress) {
    // A number holds no text, so no handler for bad UTF-8 is needed here. NaN or infinity is
    // dumped as null, which read_worker_line refuses.
    return nlohmann::json{{"progress", progress}}.dump() + "\n";
}

std::string worker_result_line(const nlohmann::json& result) {
    // The inner braces are a pair starting with a text, which the library makes into an object
    // with one member, not an array.
    return nlohmann::json{{"result", result}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::string worker_proxy_question_line(std::string_view url) {
    return nlohmann::json{{"proxy_for", std::string(url)}}.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::string worker_proxy_answer_line(const std::optional<std::string>& proxy) {
    // "No proxy" is said with nullopt, written as null. An empty text would be written as "" and
    // read back as no answer at all.
    nlohmann::json line = {{"proxy", proxy ? nlohmann::json(*proxy) : nlohmann::json(nullptr)}};
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> read_worker_proxy_answer(std::string_view line) {
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    // A failed parse gives a discarded value, which is no object either, so this test covers it.
    if (!value.is_object() || value.size() != 1 || !value.contains("proxy")) return std::nullopt;
    const nlohmann::json& proxy = value["proxy"];
    if (proxy.is_null()) return std::string();
    if (!proxy.is_string() || proxy.get<std::string>().empty()) return std::nullopt;
    return proxy.get<std::string>();
}
