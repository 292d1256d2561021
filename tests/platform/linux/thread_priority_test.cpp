/*
 * Runs the priority change in a helper thread and compares nice values read there with the main
 * thread's, taken before and after.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

int priority_of(pid_t thread) {
    // Linux keeps a nice value per thread, so PRIO_PROCESS with a thread id reads just that
    // thread.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

TEST(ThreadPriority, LowersOnlyTheCallingThreadAndStopsAtTheLowest) {
    const int main_before = priority_of(gettid());
    int before = 0, once = 0, twice = 0, inherited = 0;
    std::thread([&] {
        before = priority_of(gettid());
        lower_current_thread_priority();
        once = priority_of(gettid());
        std::thread([&] { inherited = priority_of(gettid()); }).join();
        lower_current_thread_priority();
        lower_current_thread_priority();
        twice = priority_of(gettid());
    }).join();
    // Nice stops at 19: from 0 this expects 10, from 12 it expects 19.
    EXPECT_EQ(once, std::min(before + 10, 19));
    EXPECT_EQ(inherited, once);
    EXPECT_EQ(twice, 19);
    EXPECT_EQ(priority_of(gettid()), main_before);
}

}  // namespace
