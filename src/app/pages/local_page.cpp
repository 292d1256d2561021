// Local Folder: shuffle from a folder of the user's own.

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pages/page_layout.h"
#include "app/wallpaper_app.h"

QFrame* WallpaperApp::create_local_frame() {
    QFrame* page = make_page(root, "Local Folder Mode");
    QVBoxLayout* column = stack_of(page);

    QFrame* card = make_card(page, false);
    pack(column, card, Place::fill, pad_xy(0, 10, 10));
    const EngineSettings settings = manager->snapshot().settings;
    const bool local_mode = settings.local_mode;
    const QString folder = QString::fromStdString(settings.local_folder);
    v_local = new QCheckBox("Shuffle from my own folder", card);
    v_local->setProperty("role", "strong");
    v_local->setChecked(local_mode);
    pack(stack_of(card), v_local, Place::left, pad_xy(20, 20, 20));
    QLabel* path_label = make_label("Custom Folder Path:", card, "secondary");
    pack(stack_of(card), path_label, Place::left, pad_xy(20, 0, 0));
    ent_loc = new QLineEdit(folder, card);
    ent_loc->setAccessibleName(path_label->text());
    path_label->setBuddy(ent_loc);
    pack(stack_of(card), ent_loc, Place::fill, pad_xy(20, 5, 5));
    QPushButton* choose = make_button("📁 Choose Folder", card, "plain");
    pack(stack_of(card), choose, Place::center, pad_xy(0, 10, 20));

    QObject::connect(v_local, &QCheckBox::toggled, root, [this] { toggle_local_ui(); });
    QObject::connect(choose, &QPushButton::clicked, root, [this] { browse_local_ui(); });
    column->addStretch(1);
    return page;
}

void WallpaperApp::toggle_local_ui() {
    // Typed text counts only here; an empty entry keeps the engine's folder.
    manager->set_local_mode(v_local->isChecked(), ent_loc->text().toStdString());
}

void WallpaperApp::browse_local_ui() {
    QString folder = QFileDialog::getExistingDirectory(root);
    if (folder.isEmpty()) return;  // cancelled
    ent_loc->setText(QDir::toNativeSeparators(folder));
    toggle_local_ui();
}
