// Every test program finds the workers of this build (src/workers), and so do the programs it
// starts: ZORV_WORKER_DIR is set before main unless the environment already names a folder.
// (A CTest ENVIRONMENT of several variables does not survive the test discovery of CMake 3.25,
// so the test programs set it themselves.)
#include <cstdlib>

namespace {

const bool worker_dir_set = [] {
    return ::setenv("ZORV_WORKER_DIR", ZORV_WORKER_BUILD_DIR, 0) == 0;
}();

}  // namespace
