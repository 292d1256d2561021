// The yardstick for bench/app_start.sh and the tests that compare the desktop program with it:
// the least a Qt 6 Widgets program with our window's size and a tray icon does, one 850x650
// window with a style sheet and a few buttons and an icon in the notification area (read from
// the picture file named by its argument), so that start time and memory of the desktop program
// can be given as ratios to it.

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setStyleSheet(
        "QWidget { background: #0F1113; color: #DCE4EA; }"
        "QPushButton { background: #20262B; border: none; border-radius: 6px; padding: 8px; }"
        "QPushButton:hover { background: #2A3138; }");

    QWidget window;
    window.setWindowTitle("Minimal Qt Window");
    window.resize(850, 650);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("A minimal Qt 6 Widgets window", &window));
    for (const char* text : {"First", "Second", "Third", "Fourth"})
        layout->addWidget(new QPushButton(text, &window));
    layout->addStretch(1);
    window.show();

    // The icon from the picture file given, as programs read theirs (Qt's image plugins come
    // with it), else a painted one.
    QPixmap icon = argc > 1 ? QPixmap(QString::fromLocal8Bit(argv[1])) : QPixmap();
    if (icon.isNull()) {
        icon = QPixmap(32, 32);
        icon.fill(Qt::transparent);
        QPainter(&icon).fillRect(4, 4, 24, 24, QColor("#2A7BDE"));
    }
    QSystemTrayIcon tray{QIcon(icon)};
    tray.setToolTip("Minimal Qt Window");
    tray.show();
    return application.exec();
}
