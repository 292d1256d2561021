#pragma once

#include <cerrno>
#include <cstring>
#include <string>

// "{what} {path}: {the system's words for errno}", for a failed call that just set errno.
inline std::string describe_errno(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}
