/*
 * Writes whole lines to the standard streams, with one lock for both, and can reopen them on the
 * parent's console. A sink, once set, takes the ordinary lines; error lines still go to standard
 * error.
 */
#include "platform/console.h"

#include <cstdio>
#include <mutex>

#ifdef _WIN32
// The C++ headers above may have asked for NOMINMAX already (mingw's do).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

void (*console_sink)(std::string_view line) = nullptr;

void write_line(std::FILE* stream, std::string_view line) {
    // Held across all three calls, so that no other line gets between a text and its line end.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void console_line(std::string_view line) {
    // The sink runs outside write_line's lock, so it has to keep lines from several threads apart
    // itself.
    if (console_sink)
        console_sink(line);
    else
        write_line(stdout, line);
}

void redirect_console_lines(void (*sink)(std::string_view line)) {
    console_sink = sink;
}

void console_error_line(std::string_view line) {
    write_line(stderr, line);
}

void attach_parent_console() {
#ifdef _WIN32
    auto leads_nowhere = [](DWORD which) {
        HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool output = leads_nowhere(STD_OUTPUT_HANDLE);
    const bool errors = leads_nowhere(STD_ERROR_HANDLE);
    if (!output && !errors) return;
    // Fails when the parent has no console; the streams then stay as they are.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* reopened = nullptr;
    if (output) reopened = std::freopen("CONOUT$", "w", stdout);
    if (errors) reopened = std::freopen("CONOUT$", "w", stderr);
    (void)reopened;
#endif
}
