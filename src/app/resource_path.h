#pragma once

#include <QIcon>
#include <QString>

// Where the program looks for a resource file such as "app_icon.png": in its resource folder
// ("resources" beside the executable) when it has one, else in "../share/zorv-wallpaper-changer"
// relative to the executable (an installation under a prefix) when that exists, else in the
// working directory. Whether the file exists is not tested.
QString resource_path(const QString& relative_path);

// The program's icon, app_icon.png, read once: the tray icon and (where the window shows the
// PNG) the window share its pixels. A plain square of the accent colour when it is missing.
QIcon program_icon();
