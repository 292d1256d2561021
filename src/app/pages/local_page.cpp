/*
 * Shows the engine's local-folder settings and writes them back. Ticking the box and choosing a
 * folder both end in toggle_local_ui, which sends the box's state and the entry's text to the
 * engine together. Typing in the entry saves nothing by itself.
 */
#include "app/pages/local_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pages/page_layout.h"
#include "engine/wallpaper_manager.h"

LocalPage::LocalPage(WallpaperManager& manager, QWidget* parent)
    : QFrame(parent), manager_(manager) {
    set_up_page(this, "Local Folder Mode");
    QVBoxLayout* column = stack_of(this);

    QFrame* card = make_card(this, false);
    pack(column, card, Place::fill, pad_xy(0, 10, 10));
    const EngineSettings settings = manager_.snapshot().settings;
    v_local = new QCheckBox("Shuffle from my own folder", card);
    v_local->setProperty("role", "strong");
    v_local->setChecked(settings.local_mode);
    pack(stack_of(card), v_local, Place::left, pad_xy(20, 20, 20));
    QLabel* path_label = make_label("Custom Folder Path:", card, "secondary");
    pack(stack_of(card), path_label, Place::left, pad_xy(20, 0, 0));
    ent_loc = new QLineEdit(QString::fromStdString(settings.local_folder), card);
    ent_loc->setAccessibleName(path_label->text());
    path_label->setBuddy(ent_loc);
    pack(stack_of(card), ent_loc, Place::fill, pad_xy(20, 5, 5));
    QPushButton* choose = make_button("📁 Choose Folder", card, "plain");
    pack(stack_of(card), choose, Place::center, pad_xy(0, 10, 20));

    // Connected only after the box has its initial state, so that building the page does not save
    // the mode back.
    connect(v_local, &QCheckBox::toggled, this, &LocalPage::toggle_local_ui);
    connect(choose, &QPushButton::clicked, this, &LocalPage::browse_local_ui);
    column->addStretch(1);
}

void LocalPage::toggle_local_ui() {
    // Typed text counts only here; an empty entry keeps the engine's folder.
    manager_.set_local_mode(v_local->isChecked(), ent_loc->text().toStdString());
}

void LocalPage::browse_local_ui() {
    QString folder = QFileDialog::getExistingDirectory(window());
    if (folder.isEmpty()) return;  // cancelled
    // Goes into the entry first because toggle_local_ui reads the folder from there. On Windows
    // "C:/Pictures" is shown as "C:\Pictures".
    ent_loc->setText(QDir::toNativeSeparators(folder));
    toggle_local_ui();
}
