// Compiled into every test program: the workers it starts, directly or through the code under
// test, are those of this build, unless the test names a folder of stand-ins itself.
#include <cstdlib>

namespace {

const bool worker_dir_set = [] {
    return ::setenv("ZORV_WORKER_DIR", ZORV_WORKER_BUILD_DIR, 0) == 0;
}();

}  // namespace
