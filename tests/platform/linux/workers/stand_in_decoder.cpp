// A stand-in for zorv-decode that misbehaves as $ZORV_STAND_IN_DECODER says, for the tests
// that check what the program makes of a decoder gone wrong: "crash" dies of a signal,
// "wrong_size" claims a picture larger than any it may hand back, "flood" writes more lines than
// a worker may.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

int main() {
    std::string request((std::istreambuf_iterator<char>(std::cin)),
                        std::istreambuf_iterator<char>());
    const char* mode = std::getenv("ZORV_STAND_IN_DECODER");
    std::string how = mode ? mode : "";
    if (how == "crash") std::abort();
    if (how == "wrong_size") {
        std::printf(
            "{\"result\": {\"width\": 40000, \"height\": 40000, \"format\": \"png\", "
            "\"turned\": false}}\n");
        return 0;
    }
    if (how == "flood") {
        for (int i = 0; i < 100000; ++i) std::printf("{\"console\": \"line %d\"}\n", i);
        std::printf("{\"result\": {\"width\": 16, \"height\": 16}}\n");
        return 0;
    }
    std::printf("{\"error\": \"the stand-in was given no mode\"}\n");
    return 1;
}
