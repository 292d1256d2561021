#pragma once

#include <string>

// Success, or the text of what failed (never empty on failure).
struct [[nodiscard]] Status {
    std::string error;
    bool ok() const { return error.empty(); }
};
