// Zorv Wallpaper Changer, the desktop program.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <exception>

#include "app/app_constants.h"
#include "app/single_instance.h"
#include "app/uninstall_mode.h"
#include "app/wallpaper_app.h"
#include "platform/process_identity.h"
#include "sources/http_client.h"

// A test build of the program asks a loopback address instead of the published one.
#ifdef ZORV_LOOPBACK_VERSION_CHECK_URL
constexpr const char* version_check_url = ZORV_LOOPBACK_VERSION_CHECK_URL;
#else
constexpr const char* version_check_url = VERSION_CHECK_URL;
#endif

int main(int argc, char** argv) {
    set_process_identity(my_app_id);
    http_global_init();  // before any thread

    QApplication application(argc, argv);
    QApplication::setApplicationName(APP_TITLE);
    QApplication::setApplicationVersion(CURRENT_VERSION);
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);
    QApplication::setQuitOnLastWindowClosed(false);  // closing hides to the tray

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    if (arguments.contains("--uninstall")) handle_uninstall();
    InstanceClaim instance;
    switch (instance.outcome()) {
        case InstanceClaim::Outcome::first:
            break;
        case InstanceClaim::Outcome::handed_over:
            return 0;
        case InstanceClaim::Outcome::not_answering:
            // Never a second engine beside it on the same settings: the user decides.
            QMessageBox::warning(nullptr, APP_TITLE,
                                 "Zorv Wallpaper Changer is already running but does not respond. "
                                 "End it, or wait and try again.");
            return 0;
    }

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
