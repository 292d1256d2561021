#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define ZORV_DUP _dup
#define ZORV_DUP2 _dup2
#define ZORV_CLOSE _close
#else
#include <unistd.h>
#define ZORV_DUP ::dup
#define ZORV_DUP2 ::dup2
#define ZORV_CLOSE ::close
#endif

// Captures standard output (the console lines) from construction until destruction. lines()
// may be read while other threads still write, for instance to wait for a line. When the test
// has failed meanwhile, what was captured (failure messages among it) is shown at the end.
class ConsoleCapture {
public:
    ConsoleCapture()
        : path_(std::filesystem::temp_directory_path() /
                ("zorv-console-" + std::to_string(std::random_device{}()) + ".txt")) {
        std::fflush(stdout);
        file_ = std::fopen(path_.string().c_str(), "wb");
        saved_ = ZORV_DUP(fileno(stdout));
        ZORV_DUP2(fileno(file_), fileno(stdout));
    }
    ~ConsoleCapture() {
        std::fflush(stdout);
        ZORV_DUP2(saved_, fileno(stdout));
        ZORV_CLOSE(saved_);
        std::fclose(file_);
        if (testing::Test::HasFailure()) {
            std::printf("Captured output:\n");
            for (const std::string& line : lines()) std::printf("  %s\n", line.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // The whole lines written so far.
    std::vector<std::string> lines() const {
        std::fflush(stdout);
        // A reader of its own: the writer's file position is left alone.
        std::ifstream file(path_, std::ios::binary);
        std::vector<std::string> result;
        std::string line;
        while (std::getline(file, line)) {
            if (file.eof()) break;                      // a line still being written
            if (line.ends_with('\r')) line.pop_back();  // Windows' text mode
            result.push_back(line);
        }
        return result;
    }

private:
    std::filesystem::path path_;
    std::FILE* file_;
    int saved_;
};

#undef ZORV_DUP
#undef ZORV_DUP2
#undef ZORV_CLOSE
