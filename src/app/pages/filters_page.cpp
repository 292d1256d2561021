// Filters: the resolution classes and categories the gallery search keeps to.

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>
#include <vector>

#include "app/pages/page_layout.h"
#include "app/wallpaper_app.h"
#include "sources/gallery_rules.h"

namespace {

const std::vector<std::string_view> CATEGORIES = {"Abstract", "Animals", "Anime",  "Cars",
                                                  "Games",    "Movies",  "Nature", "Space"};

// The gallery's resolution classes, in its order.
std::vector<std::string_view> resolution_class_names() {
    std::vector<std::string_view> names;
    for (const ResolutionClass& resolution_class : RESOLUTION_CLASSES)
        names.push_back(resolution_class.name);
    return names;
}

// One check box per name, ticked when the name is in `chosen` (exact, case-sensitive), laid out
// `columns` to a row.
std::vector<std::pair<QString, QCheckBox*>> add_boxes(QGridLayout* grid,
                                                      const std::vector<std::string_view>& names,
                                                      const std::vector<std::string>& chosen,
                                                      int columns, int pady) {
    // Each box has 10 on either side (and `pady` above and below): 20 between neighbours.
    grid->setContentsMargins(10, pady, 10, pady);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(2 * pady);
    std::vector<std::pair<QString, QCheckBox*>> boxes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString name = QString::fromUtf8(names[i].data(), qsizetype(names[i].size()));
        auto* box = new QCheckBox(name, grid->parentWidget());
        box->setChecked(std::find(chosen.begin(), chosen.end(), names[i]) != chosen.end());
        grid->addWidget(box, int(i) / columns, int(i) % columns, Qt::AlignLeft);
        boxes.emplace_back(name, box);
    }
    return boxes;
}

// The names of the ticked boxes, in display order.
std::vector<std::string> ticked(const std::vector<std::pair<QString, QCheckBox*>>& boxes) {
    std::vector<std::string> names;
    for (const auto& [name, box] : boxes)
        if (box->isChecked()) names.push_back(name.toStdString());
    return names;
}

QGridLayout* add_grid_card(QVBoxLayout* column, QWidget* page, const QString& title, int pady,
                           int grid_bottom) {
    QFrame* card = make_card(page, false);
    pack(column, card, Place::fill, pad_xy(0, pady, pady));
    pack(stack_of(card), make_label(title, card), Place::left, pad_xy(20, 15, 10));
    auto* holder = new QWidget(card);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    pack(stack_of(card), holder, Place::center, pad_xy(20, 0, grid_bottom));
    return grid;
}

}  // namespace

QFrame* WallpaperApp::create_filters_frame() {
    QFrame* page = make_page(root, "Resolution & Category Filters");
    QVBoxLayout* column = stack_of(page);

    const EngineSettings settings = manager->snapshot().settings;
    const std::vector<std::string>& resolutions = settings.resolutions;
    const std::vector<std::string>& categories = settings.categories;
    QGridLayout* resolution_grid = add_grid_card(column, page, "Recommended Resolutions:", 10, 15);
    rvars = add_boxes(resolution_grid, resolution_class_names(), resolutions, 5, 0);
    QGridLayout* category_grid = add_grid_card(column, page, "Preferred Categories:", 10, 20);
    cvars = add_boxes(category_grid, CATEGORIES, categories, 4, 10);

    for (const auto& [name, box] : rvars)
        QObject::connect(box, &QCheckBox::toggled, root, [this] { update_res_ui_custom(); });
    for (const auto& [name, box] : cvars)
        QObject::connect(box, &QCheckBox::toggled, root, [this] { update_cat_ui_custom(); });
    column->addStretch(1);
    return page;
}

// Both rebuild the whole list from the boxes, so names without a box are dropped.
void WallpaperApp::update_res_ui_custom() {
    manager->set_resolutions(ticked(rvars));
}

void WallpaperApp::update_cat_ui_custom() {
    manager->set_categories(ticked(cvars));
}
