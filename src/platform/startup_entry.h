#pragma once

#include <string>

#include "platform/status.h"

// The entry that starts the program when the user signs in: the Run value
// "Zorv_Wallpaper_Changer" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run on Windows,
// the XDG autostart file zorv-wallpaper-changer.desktop elsewhere.

// Whether the start-at-sign-in entry exists. Presence alone counts, whatever it holds (a value
// of another type, an autostart file with Hidden=true); every failure to look is false.
bool startup_entry_exists();

// Makes the entry match `on`: writes it to start the running executable with "--startup", or
// deletes it. Deleting an entry that is not there is not an error. On failure the error is the
// system's description of what failed (on Windows without a prefix: the caller adds its own).
// Windows opens the Run key but never creates it, and ignores a failed deletion as a whole;
// elsewhere the autostart folder is created when needed and a failed deletion other than a
// missing file is reported with the path.
Status set_startup_entry(bool on);

// The full path of the running executable (UTF-8); empty when the system does not tell.
std::string running_executable_path();
