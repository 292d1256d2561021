#pragma once

#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Building blocks shared by the pages: a page is a transparent frame whose children are stacked
// from top to bottom; cards are rounded frames on it. Colours, fonts and corner radii come from
// the style sheet through each widget's "role" property, never from code.

// Outer spacing around a widget: before/after horizontally and vertically.
struct Pad {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};
inline Pad pad_xy(int x, int top, int bottom) {
    return {x, x, top, bottom};
}

// Where a stacked widget sits across its column.
enum class Place {
    fill,    // stretched to the column's width
    left,    // at its natural width, on the left
    center,  // at its natural width, centred
};

// Makes `page` a page container, with its vertical stack headed by its title: large on the
// Dashboard, a little smaller with more space below on the other pages.
void set_up_page(QFrame* page, const QString& title, bool dashboard = false);

// A card on `parent`; Dashboard cards carry a border, the other pages' do not.
QFrame* make_card(QWidget* parent, bool bordered);

// The stack of a page or card made by the functions above.
QVBoxLayout* stack_of(QWidget* container);

// Adds `widget` (or `layout`) to `column` at `place` with `pad`; `stretch` shares the column's
// spare height.
void pack(QVBoxLayout* column, QWidget* widget, Place place, Pad pad = {}, int stretch = 0);
void pack(QVBoxLayout* column, QLayout* layout, Pad pad = {}, int stretch = 0);

// A label with a style role ("card-title", "secondary" or none).
QLabel* make_label(const QString& text, QWidget* parent, const char* role = nullptr);

// A push button with a style role. Its accessible name is its visible text.
QPushButton* make_button(const QString& text, QWidget* parent, const char* role);

// Gives `widget` a style sheet of its own, which builds the widget's font anew from the sheet
// and the widget's own font; the window's rule goes along: a character that the face lacks is
// drawn from outline faces only (see the application font).
void set_own_style_sheet(QWidget* widget, const QString& sheet);
