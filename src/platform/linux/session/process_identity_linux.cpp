#include "platform/process_identity.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

// The desktop file name, set through the toolkit, is the program's identity here.
void set_process_identity(std::wstring_view) {}

// The lock file of the desktop program is the key.
InstanceKey take_instance_key(std::wstring_view) {
    return InstanceKey::not_used;
}

std::optional<bool> instance_key_held(std::wstring_view) {
    return std::nullopt;
}

bool process_running(long long pid) {
    if (pid <= 0) return false;
    // Signal 0 only asks; a process of another user answers "not permitted", and runs.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A second start hands over to the running one through its local socket, not by window title.
bool focus_window_titled(std::string_view) {
    return false;
}
