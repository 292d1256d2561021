// A program that runs the stand-in worker with a request to wait forever and passes its
// console lines on, for the test that a worker dies with the program that started it.
#include <cstdio>
#include <stop_token>

#include "platform/worker_process.h"

int main() {
    WorkerTask task;
    task.program = find_worker_program("zorv_standin_worker");
    task.request = R"({"act": "hang"})";
    WorkerOutcome outcome = run_worker(task, std::stop_token(), [](std::string_view line) {
        std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stdout);
    });
    std::printf("ended: %s\n", outcome.error.c_str());
    return 0;
}
