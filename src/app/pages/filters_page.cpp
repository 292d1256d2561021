/*
 * Builds two cards of check boxes from the engine's settings and writes changes back through the
 * manager. add_grid_card makes each card with an empty grid, add_boxes fills it and ticks the
 * saved names, and ticked later reads the boxes back into a list. The page keeps no copy of the
 * choices: after construction the boxes themselves hold the state from which each save is made.
 */
#include "app/pages/filters_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "app/pages/page_layout.h"
#include "engine/wallpaper_manager.h"
#include "sources/gallery_rules.h"

namespace {

// Each name is both the box's label and the saved value, so changing one leaves an earlier saved
// choice unticked.
constexpr std::array<std::string_view, 8> CATEGORIES = {"Abstract", "Animals", "Anime",  "Cars",
                                                        "Games",    "Movies",  "Nature", "Space"};

// The gallery's resolution classes, in its order.
std::vector<std::string_view> resolution_class_names() {
    // The vector is temporary but its text belongs to the table; add_boxes copies it into QStrings
    // before the vector goes.
    std::vector<std::string_view> names;
    for (const ResolutionClass& resolution_class : RESOLUTION_CLASSES)
        names.push_back(resolution_class.name);
    return names;
}

// One check box per name, ticked when the name is in `chosen` (exact, case-sensitive), laid out
// `columns` to a row.
std::vector<std::pair<QString, QCheckBox*>> add_boxes(QGridLayout* grid,
                                                      std::span<const std::string_view> names,
                                                      const std::vector<std::string>& chosen,
                                                      int columns, int pady) {
    // Each box has 10 on either side (and `pady` above and below): 20 between neighbours.
    grid->setContentsMargins(10, pady, 10, pady);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(2 * pady);
    std::vector<std::pair<QString, QCheckBox*>> boxes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A string_view need not end in a null character, so the length is passed along.
        const QString name = QString::fromUtf8(names[i].data(), qsizetype(names[i].size()));
        auto* box = new QCheckBox(name, grid->parentWidget());
        box->setChecked(std::find(chosen.begin(), chosen.end(), names[i]) != chosen.end());
        // Rows fill left to right: with four columns, index 5 (Movies) lands in row 1, column 1,
        // counting from zero.
        grid->addWidget(box, int(i) / columns, int(i) % columns, Qt::AlignLeft);
        boxes.emplace_back(name, box);
    }
    return boxes;
}

// The names of the ticked boxes, in display order.
std::vector<std::string> ticked(const std::vector<std::pair<QString, QCheckBox*>>& boxes) {
    // toStdString gives UTF-8, the encoding the labels were read from, so names return unchanged
    // and match the saved ones on the next start. The list is empty when nothing is ticked.
    std::vector<std::string> names;
    for (const auto& [name, box] : boxes)
        if (box->isChecked()) names.push_back(name.toStdString());
    return names;
}

// Returns a grid on a holder widget of its own, centred below the title. The holder is also the
// parent add_boxes gives the check boxes, through parentWidget.
QGridLayout* add_grid_card(QVBoxLayout* column, QWidget* page, const QString& title, int pady,
                           int grid_bottom) {
    QFrame* card = make_card(page, false);
    pack(column, card, Place::fill, pad_xy(0, pady, pady));
    pack(stack_of(card), make_label(title, card), Place::left, pad_xy(20, 15, 10));
    auto* holder = new QWidget(card);
    auto* grid = new QGridLayout(holder);
    // Starting values only: add_boxes sets the margins and both spacings again.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    pack(stack_of(card), holder, Place::center, pad_xy(20, 0, grid_bottom));
    return grid;
}

}  // namespace

FiltersPage::FiltersPage(WallpaperManager& manager, QWidget* parent)
    : QFrame(parent), manager_(manager) {
    set_up_page(this, "Resolution & Category Filters");
    QVBoxLayout* column = stack_of(this);

    // One snapshot serves both cards, so they show the same state of the settings.
    const EngineSettings settings = manager_.snapshot().settings;
    QGridLayout* resolution_grid = add_grid_card(column, this, "Recommended Resolutions:", 10, 15);
    rvars = add_boxes(resolution_grid, resolution_class_names(), settings.resolutions, 5, 0);
    QGridLayout* category_grid = add_grid_card(column, this, "Preferred Categories:", 10, 20);
    cvars = add_boxes(category_grid, CATEGORIES, settings.categories, 4, 10);

    // Connected only after add_boxes has set the ticks, since setChecked emits toggled and would
    // otherwise save half-built lists while the page is being made.
    for (const auto& [name, box] : rvars)
        connect(box, &QCheckBox::toggled, this, &FiltersPage::update_res_ui_custom);
    for (const auto& [name, box] : cvars)
        connect(box, &QCheckBox::toggled, this, &FiltersPage::update_cat_ui_custom);
    // Takes up spare height beneath the cards.
    column->addStretch(1);
}

// The toggled signal's bool is dropped, because the list is read from all the boxes and not just
// the one that changed.
void FiltersPage::update_res_ui_custom() {
    manager_.set_resolutions(ticked(rvars));
}

void FiltersPage::update_cat_ui_custom() {
    manager_.set_categories(ticked(cvars));
}
