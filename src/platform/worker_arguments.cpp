/*
 * Writes a worker's limits and parent process as command line arguments and reads them back in the
 * worker. An argument that is not given leaves its field as the caller set it; when one is
 * repeated, the last counts.
 */
#include <charconv>
#include <string_view>

#include "platform/worker_confinement.h"

namespace {

// Accepts only a whole decimal number after the prefix: from_chars reports an empty or overflowing
// one, the end check refuses "12x", and the sign check "-5".
bool read_number(std::string_view text, std::string_view prefix, std::int64_t& value) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= 0;
}

}  // namespace

bool parse_worker_arguments(int argc, char** argv, WorkerArguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::int64_t value = 0;
        // Staying below 2^30 MiB keeps the product under 2^50 bytes, so it cannot overflow.
        if (read_number(argument, "--memory-mib=", value) && value > 0 && value < (1 << 30))
            arguments.limits.memory_bytes = static_cast<std::uint64_t>(value) * 1024 * 1024;
        else if (read_number(argument, "--cpu-seconds=", value) && value > 0)
            arguments.limits.cpu_time = std::chrono::seconds(value);
        else if (read_number(argument, "--parent=", value))
            arguments.parent = value;
        else
            return false;
    }
    return true;
}

// Memory is rounded down to whole MiB, so the default gives "--memory-mib=1536". The deadline is
// not passed on.
std::vector<std::string> worker_argument_list(const WorkerArguments& arguments) {
    return {"--memory-mib=" +
                std::to_string(arguments.limits.memory_bytes / (std::uint64_t{1024} * 1024)),
            "--cpu-seconds=" + std::to_string(arguments.limits.cpu_time.count()),
            "--parent=" + std::to_string(arguments.parent)};
}
