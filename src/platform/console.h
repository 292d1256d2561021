#pragma once

#include <string_view>

// Writes one plain line to standard output and flushes it. Safe from any thread; lines from
// different threads never interleave. Without a console the line goes nowhere.
void console_line(std::string_view line);
