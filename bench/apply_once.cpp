// Sets one wallpaper in a fresh process and exits, as a wallpaper change from the command line
// does: bench/apply_wallpaper.sh times whole runs of it against other X wallpaper setters.
#include <cstdio>

#include "platform/wallpaper.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    Status status = apply_wallpaper(argv[1]);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error.c_str());
        return 1;
    }
    return 0;
}
