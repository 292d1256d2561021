#pragma once

// The uninstall mode ("--uninstall"): asks the user, removes the program's traces and says how
// it went, all in standard message boxes. No engine, window, tray icon or hotkey exists in it.
// Needs the QApplication. Returns when the last box is closed.
void run_uninstall_mode();

// run_uninstall_mode, then ends the process at once with exit code 0, whatever happened.
[[noreturn]] void handle_uninstall();
