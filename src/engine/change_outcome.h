#pragma once

#include <string>

// Why a change cycle did not set the wallpaper.
enum class ChangeFailure {
    none,
    nothing_found,      // no source offered a picture
    no_local_pictures,  // the local folder holds no picture
    download_failed,    // the picture could not be downloaded (no network, an error status, ...)
    copy_failed,        // a local picture is there but could not be copied
    picture_gone,       // the local picture asked for is no longer there
    setting_failed,     // the desktop did not take the picture
    stopped,            // the program stopped or quit meanwhile
    no_history_entry,   // no earlier (later) wallpaper to go back (forward) to
    worker_failed,      // a worker that reads pages crashed, hung or answered nonsense
    banned,             // the picture asked for is one never to show again
    all_banned,         // every picture the sources offered is one never to show again
};

// What a change cycle ended with: whether the wallpaper was set and, when not, why: the reason,
// what it concerns (the error, the address or the path; may be empty) and the console line that
// said so. Tests as its `set`.
struct ChangeOutcome {
    bool set = false;
    ChangeFailure reason = ChangeFailure::none;
    std::string detail;
    std::string failure;
    explicit operator bool() const { return set; }
};
