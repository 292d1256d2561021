#pragma once

#include <string>
#include <string_view>

// The XDG autostart entry as text, apart from the file system, so that odd paths can be checked.

// The value of the entry's Exec key that runs `executable` with "--startup": the path as one
// double-quoted argument (with `"`, `` ` ``, `$` and `\` escaped by a backslash inside the
// quotes), every `%` doubled so that it is not taken for a field code, and then the whole text
// escaped as a desktop file string value (`\` becomes `\\`, and tab, newline and carriage return
// become `\t`, `\n`, `\r`).
std::string desktop_entry_exec(std::string_view executable);

// The whole autostart file that starts `executable` with "--startup" at sign-in.
std::string startup_desktop_entry(std::string_view executable);
