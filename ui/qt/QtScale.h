#pragma once

class QWidget;

// The window designs are made at 120 pixels per inch; a size of the design
// is scaled by the pixels per inch of the screen the widget is on (of the
// primary screen without a widget), rounded to the nearest pixel.
int ScaleValue(int designPixels, const QWidget* widget = nullptr);
