/*
 * Runs removal as a short dialogue, in which declining or a failed removal returns early, and
 * wraps it in a variant that never returns to its caller.
 */
#include "app/uninstall_mode.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "system/uninstall.h"

void run_uninstall_mode() {
    // No is the default button, so pressing Enter by habit removes nothing.
    QMessageBox::StandardButton answer = QMessageBox::question(
        nullptr, "Uninstall Zorv Wallpaper Changer",
        "Are you sure you want to completely remove Zorv Wallpaper Changer and its settings?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;

    if (Status status = remove_program_traces(); !status.ok()) {
        QMessageBox::critical(
            nullptr, "Error",
            "Uninstallation encountered an issue: " + QString::fromStdString(status.error));
        return;
    }
    QMessageBox::information(nullptr, "Uninstalled",
                             "Zorv Wallpaper Changer has been successfully removed.\n\n"
                             "You can now delete the installation folder.");
}

void handle_uninstall() {
    run_uninstall_mode();
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(stdout);
    std::_Exit(0);
}
