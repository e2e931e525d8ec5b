// See window_roles.hpp.
#include "window/window_roles.hpp"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace quillmote::roles {

// Starts from the desktop's own fonts and the widget's own palette and replaces just the pixel
// size or the text colours, so family and remaining colours still follow the system.
QFont monospace(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  return font;
}

QFont proportional(int pixelSize) {
  QFont font;
  font.setPixelSize(pixelSize);
  return font;
}

// Both roles are set because labels draw with WindowText and line edits with Text.
void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

QColor secondary(const QWidget& widget) {
  return widget.palette().color(QPalette::PlaceholderText);
}

void setSecondary(QWidget& widget) {
  setTextColour(widget, secondary(widget));
}

}  // namespace quillmote::roles
