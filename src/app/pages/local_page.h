#pragma once

#include <QFrame>

class QCheckBox;
class QLineEdit;
class WallpaperManager;

// Local Folder: shuffle from a folder of the user's own.
class LocalPage : public QFrame {
    Q_OBJECT
public:
    LocalPage(WallpaperManager& manager, QWidget* parent);

    // Saves the mode as the box says with the folder typed; an empty entry keeps the engine's
    // folder.
    void toggle_local_ui();
    // Asks for a folder; a chosen one goes into the entry and is saved with the mode as it is.
    void browse_local_ui();

    QCheckBox* v_local = nullptr;
    QLineEdit* ent_loc = nullptr;

private:
    WallpaperManager& manager_;
};
