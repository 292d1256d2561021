#pragma once

#include "platform/status.h"

// The removals of the uninstall mode, after the user has said Yes, in this order: end the other
// running instances; delete the start-at-sign-in entry (a failure is ignored); delete the
// uninstall entry; delete the desktop shortcut; remove the settings folder ("Zorv Wallpaper
// Changer" under settings_root()) with everything in it, as far as it can be removed. Only the
// settings folder itself is touched: the favorites folder and the working image live elsewhere
// and stay.
//
// Returns the error of a failure that stops the sequence, the removals before it staying done:
// the process list cannot be read; there is no settings root (its message names the missing
// variable); or the settings root is not an absolute path, when nothing is removed from it
// rather than a folder relative to wherever the program happens to run.
Status remove_program_traces();
