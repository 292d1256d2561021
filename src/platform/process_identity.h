#pragma once

#include <string_view>

// Gives the process the program's identity in the Windows shell (its explicit AppUserModelID),
// so that the taskbar and notifications group it as one program. Nothing to do elsewhere, where
// the toolkit's desktop file name plays that part. Failures are ignored.
void set_process_identity(std::wstring_view app_user_model_id);

// Looks for a top-level window with exactly this title; when there is one, restores it (shows
// it if hidden, un-minimizes it) and brings it to the foreground, ignoring failures of either.
// True when such a window was found. Windows only; elsewhere always false, since other
// platforms hand over to the running instance through its local socket instead.
bool focus_window_titled(std::string_view title);
