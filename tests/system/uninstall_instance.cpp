// The uninstalling program in miniature, for uninstall_test: `uninstall` runs the removals and
// prints their error, `sleep` stands for another running instance. The tests run a private copy
// of it, so that ending "every other instance" reaches only the copies a test started.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "system/uninstall.h"

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep") {
        for (;;) ::pause();
    }
    if (mode == "uninstall") {
        Status status = remove_program_traces();
        std::fputs(status.error.c_str(), stdout);
        return status.ok() ? 0 : 1;
    }
    std::fputs("usage: uninstall_instance uninstall|sleep\n", stderr);
    return 2;
}
