/*
 * Defines the font the windows share, applies it with the program's style, and places a window on
 * its screen. center_on_screen works from the window's current size, so the window has to be sized
 * before the call.
 */
#include "gui/look.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace zuzi {

QFont shared_font() {
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Noto Sans CJK")});
  // Pixels, not points, so the size does not follow the screen's dots per inch.
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  return font;
}

void apply_program_look() {
  // The classic look the layout was designed for, unless the user asked for a style.
  const QByteArray styleOverride = qgetenv("QT_STYLE_OVERRIDE");
  bool styleArgument = false;
  for (const QString& argument : QCoreApplication::arguments()) {
    if (argument == QStringLiteral("-style") || argument.startsWith(QStringLiteral("-style="))) {
      styleArgument = true;
    }
  }
  if (styleOverride.isEmpty() && !styleArgument) {
    QApplication::setStyle(QStringLiteral("Windows"));
  }
  QApplication::setFont(shared_font());
}

void center_on_screen(QWidget* window) {
  QScreen* screen =
      window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect whole = screen->geometry();
  const QRect available = screen->availableGeometry();
  const int x = whole.x() + (whole.width() - window->width()) / 2;
  // With 1040 pixels available from y 0, a window 600 high goes to 194; one 1000 high would get
  // -6, so the next line moves it to 0.
  const int y = available.y() + (available.height() - window->height()) / 2 - 26;
  window->move(x, y < available.y() ? available.y() : y);
}

}  // namespace zuzi
