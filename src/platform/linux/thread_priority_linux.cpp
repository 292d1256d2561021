#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Ten steps down: under load the interface and other programs get nearly all of the processor
// before this thread does. Further (nice 19, SCHED_IDLE) measured no better at start, and would
// only keep the interface waiting longer whenever this thread holds a lock it needs (the
// engine's settings lock while a change is being recorded).
constexpr int background_steps = 10;
constexpr int lowest_priority = 19;

}  // namespace

void lower_current_thread_priority() {
    // Linux keeps a nice value for each thread, and a thread id names just this one.
    auto thread = static_cast<id_t>(gettid());
    errno = 0;
    int current = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    setpriority(PRIO_PROCESS, thread, std::min(current + background_steps, lowest_priority));
}
