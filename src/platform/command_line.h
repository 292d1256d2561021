#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8 text, without the program's own name. On Windows they come
// from the process's UTF-16 command line, since `argv` holds them in the ANSI code page, which
// cannot spell every file name ("C:\Users\Jürgen" on a system whose code page has no "ü");
// elsewhere they are `argv` as given.
std::vector<std::string> program_arguments(int argc, char** argv);
