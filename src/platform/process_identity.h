#pragma once

#include <optional>
#include <string_view>

// Gives the process the program's identity in the Windows shell (its explicit AppUserModelID),
// so that the taskbar and notifications group it as one program. Nothing to do elsewhere, where
// the toolkit's desktop file name plays that part. Failures are ignored.
void set_process_identity(std::wstring_view app_user_model_id);

// The program's single-instance key, a named mutex of the user's session on Windows, held from
// the moment it is taken until the process ends (even a crashed process lets go of it).
enum class InstanceKey {
    taken,           // this process is the one instance
    held_elsewhere,  // another process holds it: an instance runs
    not_used,        // not on this platform: the toolkit's lock file in the runtime folder is it
};
InstanceKey take_instance_key(std::wstring_view key);
// Whether a process holds the key now, asked without taking it (a command to the running
// instance must never become the instance); nullopt where the key is not used.
std::optional<bool> instance_key_held(std::wstring_view key);

// Whether a process with this id runs now (the one named in an instance's lock file, say).
bool process_running(long long pid);

// Looks for a top-level window with exactly this title that belongs to a process running this
// same executable (a folder window titled like the program, say, is not it); when there is one,
// restores it (shows it if hidden, un-minimizes it) and brings it to the foreground, ignoring
// failures of either. True when such a window was found. Windows only; elsewhere always false,
// since other platforms hand over to the running instance through its local socket alone.
bool focus_window_titled(std::string_view title);
