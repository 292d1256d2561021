#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Captures standard output (the console lines) from construction until lines() is called.
class ConsoleCapture {
public:
    ConsoleCapture() { testing::internal::CaptureStdout(); }
    ~ConsoleCapture() {
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> lines() {
        taken_ = true;
        std::istringstream text(testing::internal::GetCapturedStdout());
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);) result.push_back(line);
        return result;
    }

private:
    bool taken_ = false;
};
