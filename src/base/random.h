#pragma once

#include <random>

// This thread's random generator, seeded once from the system's entropy: the rotation loop and
// manual changes pick at the same time, so no generator is shared between threads.
inline std::mt19937_64& thread_random() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}
