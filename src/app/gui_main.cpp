// Zorv Wallpaper Changer, the desktop program.

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <exception>
#include <initializer_list>
#include <optional>
#include <vector>

#include "app/app_constants.h"
#include "app/single_instance.h"
#include "app/uninstall_mode.h"
#include "app/wallpaper_app.h"
#include "platform/console.h"
#include "platform/process_identity.h"

// A test build of the program asks a loopback address instead of the published one.
#ifdef ZORV_LOOPBACK_VERSION_CHECK_URL
constexpr const char* version_check_url = ZORV_LOOPBACK_VERSION_CHECK_URL;
#else
constexpr const char* version_check_url = VERSION_CHECK_URL;
#endif

namespace {

// Printed on request and after a usage error. The exit codes it promises are those main passes on
// from send_instance_command.
constexpr const char* usage_text =
    "Usage: zorv-wallpaper-changer [--startup]\n"
    "       zorv-wallpaper-changer --show | --change-now | --previous | --favorite | --pause |"
    " --resume\n"
    "       zorv-wallpaper-changer --uninstall\n"
    "\n"
    "Without an option the program starts, or shows the window of the one that runs.\n"
    "  --startup     start hidden, with only the icon in the notification area (the window\n"
    "                shows when no notification area comes up)\n"
    "  --show        show the window of the running program\n"
    "  --change-now  change the wallpaper now\n"
    "  --previous    go back to the previous wallpaper\n"
    "  --favorite    save the wallpaper shown to the favorites\n"
    "  --pause       pause the rotation\n"
    "  --resume      resume the rotation\n"
    "  --uninstall   remove the start at sign-in, the menu entry and the settings\n"
    "  --help        show this text\n"
    "\n"
    "A command is carried out by the running program; this start prints the outcome and ends\n"
    "with 0 when it succeeded, 2 when it failed, 3 when the program is not running and 4 when\n"
    "it did not answer.";

// The command options among the arguments (argv[0] left out), in their order.
std::vector<InstanceCommand> commands_in(int argc, char** argv) {
    // Arguments that are no command are skipped, and repeats are kept: "--pause --pause" gives two
    // entries, which main refuses like two different commands.
    std::vector<InstanceCommand> found;
    for (int i = 1; i < argc; ++i)
        if (std::optional<InstanceCommand> command =
                command_for_option(QString::fromLocal8Bit(argv[i])))
            found.push_back(*command);
    return found;
}

// Matches whole arguments by content, so "--startup=1" is not "--startup". argv[0] is left out, as
// the program's own name is no option.
bool has_option(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (QByteArray(argv[i]) == name) return true;
    return false;
}

bool asks_for_help(int argc, char** argv) {
    return has_option(argc, argv, {"--help", "-h"});
}

}  // namespace

// Decides in a fixed order what this start is: help or a command, then the uninstall mode, then a
// hand-over to the running program, and only then the program itself. The first case that applies
// ends the run, apart from the uninstall mode, whose handler is simply called.
int main(int argc, char** argv) {
    set_process_identity(my_app_id);

    // Help and commands need no window and no display: a script may run them anywhere in the
    // user's session. The uninstall mode comes before them all, as it comes before the hand-over.
    const std::vector<InstanceCommand> commands = commands_in(argc, argv);
    // Uninstalling wins over the rest: "--uninstall --help" skips the branch below and prints no
    // help.
    const bool uninstall = has_option(argc, argv, {"--uninstall"});
    if (!uninstall && (asks_for_help(argc, argv) || !commands.empty())) {
        // Comes before the first line is printed: on Windows a program built for the GUI starts
        // without a console of its own.
        attach_parent_console();
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(APP_TITLE);
        QCoreApplication::setApplicationVersion(CURRENT_VERSION);
        // Help wins over commands: "--help --pause" prints the text and pauses nothing.
        if (asks_for_help(argc, argv)) {
            console_line(usage_text);
            return 0;
        }
        // Refused before anything is sent, so "--pause --resume" leaves the running program as it
        // was. The code 64 stays apart from the 0, 2, 3 and 4 of the usage text.
        if (commands.size() > 1) {
            console_error_line("Give one command at a time.");
            console_error_line(usage_text);
            return 64;
        }
        return send_instance_command(commands.front());
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(APP_TITLE);
    QApplication::setApplicationVersion(CURRENT_VERSION);
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);
    QApplication::setQuitOnLastWindowClosed(false);  // closing hides to the tray

    // Read back from Qt and not from argv, since the application object takes out the options Qt
    // handles itself. The first entry is the program's name.
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // Has to precede the claim: with another instance running, the claim would end this start at
    // handed_over and nothing would be uninstalled.
    if (arguments.contains("--uninstall")) handle_uninstall();
    // Declared outside the try block, so that it outlives the WallpaperApp below and the claim is
    // held as long as the engine may be running.
    InstanceClaim instance;
    switch (instance.outcome()) {
        case InstanceClaim::Outcome::first:
            break;
        // The running program has taken over, which counts as success for whoever started this
        // one.
        case InstanceClaim::Outcome::handed_over:
            return 0;
        case InstanceClaim::Outcome::not_answering:
            // Never a second engine beside it on the same settings: the user decides.
            QMessageBox::warning(nullptr, APP_TITLE,
                                 "Zorv Wallpaper Changer is already running but does not respond. "
                                 "End it, or wait and try again.");
            return 0;
    }

    // Covers the constructor and the whole of run(). By the time the handler shows its message the
    // WallpaperApp is already destroyed, while the QApplication that the message box needs still
    // exists.
    try {
        WallpaperApp app(arguments.contains("--startup"), version_check_url);
        return app.run();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, APP_TITLE,
                              QString("Zorv Wallpaper Changer cannot start: %1")
                                  .arg(QString::fromUtf8(error.what())));
        return 1;
    }
}
