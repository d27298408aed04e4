/*
 * Turns a size of the designs into screen pixels, assuming 96 per inch without widget or screen.
 */
#include "ui/qt/QtScale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

int ScaleValue(int designPixels, const QWidget* widget) {
  double dpi = 96;
  if (widget) {
    dpi = widget->logicalDpiX();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi = screen->logicalDotsPerInch();
  }
  // At 96, 58 gives 46.4, so 46.
  return static_cast<int>(std::lround(designPixels * dpi / 120.0));
}
