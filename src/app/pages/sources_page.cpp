/*
 * Shows the engine's source addresses and search keywords as editable text and turns that text
 * back into lists when the button is pressed. Both boxes are filled from engine snapshots while
 * the page is built; afterwards edits stay in the boxes until save_scraper_settings sends the two
 * lists in one call. The same splitting helper serves both, by line for addresses and by comma for
 * keywords.
 */
#include "app/pages/sources_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "app/app_constants.h"
#include "app/pages/page_layout.h"
#include "engine/wallpaper_manager.h"

namespace {

// The non-empty pieces of `text` split at `separator`, trimmed, in order.
std::vector<std::string> trimmed_pieces(const QString& text, QChar separator) {
    std::vector<std::string> pieces;
    for (const QString& piece : text.split(separator)) {
        QString trimmed = piece.trimmed();
        // Blank pieces are dropped after trimming, so "nature, , space " split at the comma gives
        // "nature" and "space", and an empty box gives an empty list.
        if (!trimmed.isEmpty()) pieces.push_back(trimmed.toStdString());
    }
    return pieces;
}

}  // namespace

SourcesPage::SourcesPage(WallpaperManager& manager, QWidget* parent)
    : QFrame(parent), manager_(manager) {
    set_up_page(this, "Online Sources");
    QVBoxLayout* column = stack_of(this);

    QFrame* sources = make_card(this, false);
    pack(column, sources, Place::fill, pad_xy(0, 10, 10));
    QLabel* sources_label = make_label("Image Sources (One URL per line):", sources);
    pack(stack_of(sources), sources_label, Place::left, pad_xy(20, 15, 5));
    txt_s = new QPlainTextEdit(sources);
    txt_s->setFixedHeight(100);
    txt_s->setAccessibleName(sources_label->text());
    txt_s->setLineWrapMode(QPlainTextEdit::NoWrap);  // one address per line, as typed
    pack(stack_of(sources), txt_s, Place::fill, pad_xy(20, 5, 5));
    // Fills txt_s, so it must follow its creation.
    refresh_sources_ui_custom();

    QFrame* keywords = make_card(this, false);
    pack(column, keywords, Place::fill, pad_xy(0, 15, 15));
    QLabel* keywords_label =
        make_label("Search Keywords (e.g. nature, space, minimalism):", keywords);
    pack(stack_of(keywords), keywords_label, Place::left, pad_xy(20, 15, 5));
    ent_t = new QLineEdit(keywords);
    ent_t->setPlaceholderText("Keywords...");  // a hint only: text() stays empty
    ent_t->setAccessibleName(keywords_label->text());
    QStringList tags;
    for (const std::string& tag : manager_.snapshot().settings.search_tags)
        tags << QString::fromStdString(tag);
    // Joined in the form that saving splits again: "nature" and "space" show as "nature, space",
    // and trimming removes the added blank.
    ent_t->setText(tags.join(", "));
    pack(stack_of(keywords), ent_t, Place::fill, pad_xy(20, 0, 10));
    QPushButton* update = make_button("Update Tags & Sources", keywords, "update-sources");
    pack(stack_of(keywords), update, Place::center, pad_xy(0, 0, 15));
    connect(update, &QPushButton::clicked, this, &SourcesPage::save_scraper_settings);

    column->addStretch(1);
}

// Replaces the whole text, including edits not yet saved. Each address ends in a newline, which
// leaves an empty last line; saving skips it.
void SourcesPage::refresh_sources_ui_custom() {
    QString text;
    for (const std::string& source : manager_.snapshot().settings.sources)
        text += QString::fromStdString(source) + '\n';
    txt_s->setPlainText(text);
}

// Always sends both lists, so pressing the button after editing one box also saves the other as it
// stands.
void SourcesPage::save_scraper_settings() {
    // The boxes keep what the user typed; only the engine gets the cleaned lists.
    manager_.set_sources_and_search_tags(trimmed_pieces(txt_s->toPlainText(), '\n'),
                                         trimmed_pieces(ent_t->text(), ','));
    emit status_changed("Status: Sources & Tags Saved", QColor(ACCENT_CYAN));
}
