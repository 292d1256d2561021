#include "app/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resource_path(const QString& relative_path) {
    QDir installed(QCoreApplication::applicationDirPath() + "/resources");
    QDir base = installed.exists() ? installed : QDir(QDir::currentPath());
    return QDir::toNativeSeparators(QFileInfo(base.filePath(relative_path)).absoluteFilePath());
}
