/*
 * Builds the pages out of nested box layouts whose own spacing is zero, so the gaps come from the
 * Pad given to each pack call and the page's margins. Widgets are first placed in a horizontal
 * row, which then goes through the layout overload of pack for its vertical spacing.
 */
#include "app/pages/page_layout.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void set_up_page(QFrame* page, const QString& title, bool dashboard) {
    page->setProperty("page", true);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(25, 25, 25, 25);
    column->setSpacing(0);
    pack(column, make_label(title, page, dashboard ? "dashboard-title" : "title"), Place::left,
         {0, 0, 0, dashboard ? 5 : 20});
}

QFrame* make_card(QWidget* parent, bool bordered) {
    auto* card = new QFrame(parent);
    card->setProperty("card", bordered ? "bordered" : "plain");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return card;
}

// The cast is unchecked: `container` must come from set_up_page or make_card, which install a
// QVBoxLayout.
QVBoxLayout* stack_of(QWidget* container) {
    return static_cast<QVBoxLayout*>(container->layout());
}

namespace {

QHBoxLayout* padded_row(Pad pad) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(pad.left, 0, pad.right, 0);
    row->setSpacing(0);
    return row;
}

}  // namespace

void pack(QVBoxLayout* column, QWidget* widget, Place place, Pad pad, int stretch) {
    QHBoxLayout* row = padded_row(pad);
    // A stretch on both sides centres the widget; only the one after it keeps it on the left.
    if (place == Place::center) row->addStretch(1);
    row->addWidget(widget, place == Place::fill ? 1 : 0);
    if (place != Place::fill) row->addStretch(1);
    // The row already carries the left and right padding, so zeros are passed on to avoid applying
    // it twice. With pad_xy(20, 5, 10) the row is inset by 20 on each side, and the column gets 5
    // above and 10 below.
    pack(column, row, {0, 0, pad.top, pad.bottom}, stretch);
}

void pack(QVBoxLayout* column, QLayout* layout, Pad pad, int stretch) {
    if (pad.top) column->addSpacing(pad.top);
    if (pad.left || pad.right) {
        QHBoxLayout* row = padded_row(pad);
        row->addLayout(layout, 1);
        // From here on the padded row stands in for the layout it wraps.
        layout = row;
    }
    column->addLayout(layout, stretch);
    if (pad.bottom) column->addSpacing(pad.bottom);
}

QLabel* make_label(const QString& text, QWidget* parent, const char* role) {
    auto* label = new QLabel(text, parent);
    if (role) label->setProperty("role", role);
    return label;
}

QPushButton* make_button(const QString& text, QWidget* parent, const char* role) {
    // "&" would mark a keyboard mnemonic; the buttons show their text as written.
    auto* button = new QPushButton(QString(text).replace("&", "&&"), parent);
    button->setAccessibleName(text);
    // Set before the button is first shown: the style sheet's property selectors are evaluated
    // when a widget is polished, and a later change needs polishing again to show.
    button->setProperty("role", role);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void set_own_style_sheet(QWidget* widget, const QString& sheet) {
    widget->setStyleSheet(sheet);
    // The strategy alone is the widget's own; everything else still comes from its parent.
    QFont outline_only;
    outline_only.setStyleStrategy(QFont::ForceOutline);
    widget->setFont(outline_only);
}
