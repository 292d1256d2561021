/*
 * Finds resource files by picking the first existing candidate folder, and loads the program's
 * icon through that lookup.
 */
#include "app/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

QString resource_path(const QString& relative_path) {
    const QString program_folder = QCoreApplication::applicationDirPath();
    // Beside the program: the build tree and the Windows installation. Then the Linux
    // installation's data folder, PREFIX/share/zorv-wallpaper-changer beside PREFIX/bin.
    const QDir candidates[] = {QDir(program_folder + "/resources"),
                               QDir(program_folder + "/../share/zorv-wallpaper-changer")};
    // The fallback when neither candidate exists. The choice is made by folder, so a file missing
    // from the first existing folder is not looked for in the next.
    QDir base(QDir::currentPath());
    for (const QDir& folder : candidates) {
        if (folder.exists()) {
            base = folder;
            break;
        }
    }
    return QDir::toNativeSeparators(QFileInfo(base.filePath(relative_path)).absoluteFilePath());
}

QIcon program_icon() {
    // Built on the first call, which must come after the GUI application object exists, since
    // QPixmap needs it.
    static const QIcon icon = [] {
        QPixmap image(resource_path("app_icon.png"));
        if (image.isNull()) {
            image = QPixmap(64, 64);
            image.fill(QColor(0, 242, 255));
        }
        return QIcon(image);
    }();
    return icon;
}
