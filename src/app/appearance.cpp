#include "app/appearance.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QResource>
#include <QStyleFactory>
#include <utility>

#include "app/app_constants.h"

// The style sheet is compiled into this static library; its resources need registering.
static void register_app_resources() {
    Q_INIT_RESOURCE(app);
}

namespace {

QString style_sheet() {
    register_app_resources();
    QFile file(":/zorv/style.qss");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString sheet = QString::fromUtf8(file.readAll());
    const std::pair<const char*, const char*> palette[] = {
        {"@BG_COLOR@", BG_COLOR},           {"@SIDEBAR_COLOR@", SIDEBAR_COLOR},
        {"@CARD_COLOR@", CARD_COLOR},       {"@SECONDARY_CARD@", SECONDARY_CARD},
        {"@ACCENT_CYAN@", ACCENT_CYAN},     {"@ACCENT_BLUE@", ACCENT_BLUE},
        {"@NEON_RED@", NEON_RED},           {"@TEXT_SECONDARY@", TEXT_SECONDARY},
        {"@ACCENT_YELLOW@", ACCENT_YELLOW},
    };
    for (const auto& [name, colour] : palette) sheet.replace(name, colour);
    return sheet;
}

// The typeface of the style sheet, from the program's own resources, unless the system has it
// already (Linux with Roboto installed), whose files other programs share. The faces are stored
// uncompressed and given to the font database as they lie in the program: read as files, each
// would be copied onto the heap twice (once here, once more when it is first drawn).
void load_bundled_fonts() {
    if (QFontDatabase::families().contains("Roboto")) return;
    for (const char* font : {":/zorv/fonts/Roboto-Regular.ttf", ":/zorv/fonts/Roboto-Bold.ttf"}) {
        QResource resource(font);
        if (!resource.isValid()) continue;
        QByteArray face = resource.compressionAlgorithm() == QResource::NoCompression
                              ? QByteArray::fromRawData(
                                    reinterpret_cast<const char*>(resource.data()), resource.size())
                              : resource.uncompressedData();
        if (QFontDatabase::addApplicationFontFromData(face) < 0)
            qWarning("Cannot load the font %s; the system's default face is used", font);
    }
}

void use_outline_fallbacks() {
    // A character that the window's face lacks (a button's symbol, an emoji in a file name)
    // is drawn from another face that has it, and only from an outline face: a face with
    // bitmaps alone (colour emoji in bitmaps, say) has no outline metrics, which Windows'
    // text engine asks of every face it falls back to.
    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::ForceOutline);
    QApplication::setFont(font);
}

}  // namespace

// The toolkit's dark appearance: Fusion with a dark palette; the style sheet adds the rest.
void use_dark_appearance() {
    load_bundled_fonts();
    use_outline_fallbacks();
    qApp->setStyle(QStyleFactory::create("Fusion"));
    const QColor text_colour(0xDC, 0xE4, 0xEA);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(BG_COLOR));
    dark.setColor(QPalette::WindowText, text_colour);
    dark.setColor(QPalette::Base, QColor(SECONDARY_CARD));
    dark.setColor(QPalette::AlternateBase, QColor(CARD_COLOR));
    dark.setColor(QPalette::Text, text_colour);
    dark.setColor(QPalette::Button, QColor(CARD_COLOR));
    dark.setColor(QPalette::ButtonText, text_colour);
    dark.setColor(QPalette::Highlight, QColor(ACCENT_BLUE));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(CARD_COLOR));
    dark.setColor(QPalette::ToolTipText, text_colour);
    dark.setColor(QPalette::PlaceholderText, QColor(TEXT_SECONDARY));
    qApp->setPalette(dark);
    qApp->setStyleSheet(style_sheet());
}
