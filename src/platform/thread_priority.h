#pragma once

// Marks the calling thread as background work: when the processor is busy, the scheduler runs
// the user interface and other programs first, so that this thread does not slow them down.
// What it does is unchanged, only when it gets to do it. Threads it starts inherit the lower
// priority. Failures are ignored (the thread then simply keeps its priority).
void lower_current_thread_priority();
