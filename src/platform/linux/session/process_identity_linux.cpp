#include "platform/process_identity.h"

// The desktop file name, set through the toolkit, is the program's identity here.
void set_process_identity(std::wstring_view) {}

// The lock file of the desktop program is the key.
InstanceKey take_instance_key(std::wstring_view) {
    return InstanceKey::not_used;
}

// A second start hands over to the running one through its local socket, not by window title.
bool focus_window_titled(std::string_view) {
    return false;
}
