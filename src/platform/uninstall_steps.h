#pragma once

#include <string>

#include "platform/status.h"

// The removals of the uninstall mode that need the operating system. Each is best effort: what
// cannot be removed stays, and only a failure that makes a step meaningless is reported.

// Ends every other running process of this program, forcibly, and waits a few seconds at most
// until they are gone. Windows: every process whose image name is the running executable's file
// name, except this one; the processes they started (a browser, an Explorer window) are left
// running. Elsewhere: every process of this user (real uid) whose
// executable is the same file as this one's, or the file an update replaced at this one's path,
// except this one. A process that has ended but not
// yet been collected by its parent counts as gone. Fails only when the process list cannot be
// read at all (or, elsewhere than Windows, the running executable cannot be identified);
// failures to end single processes are not examined.
Status end_other_instances();

// Deletes the uninstall entry: on Windows the key Zorv_Wallpaper_Changer under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall (that key alone: while it has
// subkeys it stays); elsewhere the menu entry
// $XDG_DATA_HOME/applications/zorv-wallpaper-changer.desktop ($XDG_DATA_HOME, else
// $HOME/.local/share). Failures are ignored.
void remove_uninstall_entry();

// Deletes the desktop shortcut: "Zorv Wallpaper Changer.lnk" in the shell's Desktop folder on
// Windows; "Zorv Wallpaper Changer.desktop" in the XDG desktop folder elsewhere (XDG_DESKTOP_DIR
// of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop). Failures are ignored.
void remove_desktop_shortcut();

// Deletes what the system keeps for the worker programs' confinement: on Windows the
// AppContainer profiles "Zorv.Decode" and "Zorv.Fetch" (see worker_process.h); nothing
// elsewhere. Failures are ignored.
void remove_worker_containers();

// Removes the program's own working folder (see working_folder) with the working image files and
// the kept downloads, where it is a folder of the program's own: elsewhere than Windows. On
// Windows the working files live in the user's %TEMP% itself, which stays. Best effort.
void remove_working_folder();

// Removes `folder` and everything in it, best effort: whatever cannot be removed stays (with the
// folders that hold it) and the rest goes. Never follows a symbolic link (or a Windows junction or
// other reparse point) out of the tree: a link, `folder` itself included, is removed as a link.
// A missing `folder` is nothing to do.
void remove_tree_best_effort(const std::string& folder);
