// The program's reader of the lines a worker answers with, on any bytes: it never fails, and
// what it accepts says the same once a worker writes it out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/worker_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const WorkerLine read = read_worker_line(line);
    using Kind = WorkerLine::Kind;
    switch (read.kind) {
        case Kind::console:
        case Kind::note:
        case Kind::error: {
            for (char c : read.text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
            std::string again = worker_line(read.kind, read.text);
            again.pop_back();
            WorkerLine reread = read_worker_line(again);
            if (reread.kind != read.kind || reread.text != read.text) std::abort();
            break;
        }
        case Kind::progress:
            if (!(read.progress >= 0 && read.progress <= 1)) std::abort();
            break;
        case Kind::result: {
            if (!read.result.is_object()) std::abort();
            std::string again = worker_result_line(read.result);
            again.pop_back();
            if (read_worker_line(again).result != read.result) std::abort();
            break;
        }
        case Kind::proxy_question:
        case Kind::invalid:
            break;
    }
    read_worker_proxy_answer(line);
    return 0;
}
