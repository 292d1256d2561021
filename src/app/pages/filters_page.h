#pragma once

#include <QFrame>
#include <QString>
#include <utility>
#include <vector>

class QCheckBox;
class WallpaperManager;

// Filters: the resolution classes and categories the gallery search keeps to, one check box
// each; every tick saves at once.
class FiltersPage : public QFrame {
    Q_OBJECT
public:
    FiltersPage(WallpaperManager& manager, QWidget* parent);

    // Each rebuilds its whole list from its boxes, so names without a box are dropped.
    void update_res_ui_custom();
    void update_cat_ui_custom();

    // Name to check box, in display order.
    std::vector<std::pair<QString, QCheckBox*>> rvars;
    std::vector<std::pair<QString, QCheckBox*>> cvars;

private:
    WallpaperManager& manager_;
};
