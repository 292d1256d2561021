/*
 * Copies the arguments after argv[0] into strings; argc 0 gives an empty list.
 */
#include "platform/command_line.h"

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
