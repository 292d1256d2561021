#pragma once

#include <string_view>

// Writes one plain line to standard output and flushes it. Safe from any thread; lines from
// different threads never interleave. Without a console the line goes nowhere.
void console_line(std::string_view line);
// The same on standard error.
void console_error_line(std::string_view line);
// Sends console_line's lines to `sink` instead (a worker, whose standard output carries its
// answer lines, passes them on as such). Set once, before any other thread starts.
void redirect_console_lines(void (*sink)(std::string_view line));

// For a run from a terminal of a program built without a console of its own (the Windows desktop
// program): standard output and error that lead nowhere are joined to the console of the
// process that started it, if it has one. Output already redirected to a file or pipe stays
// there. Nothing to do elsewhere.
void attach_parent_console();
