#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/thread_priority.h"

void lower_current_thread_priority() {
    // One step below the normal threads of every program: Windows runs it whenever they wait.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
