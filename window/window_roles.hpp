#pragma once
// The window's fonts and colours by role: sizes follow the desktop's text styles at one pixel per point, the
// secondary colour is the palette's dimmed text. GUI thread only.

#include <QColor>
#include <QFont>

class QWidget;

namespace quillmote::roles {

inline constexpr int bodySize = 13;
inline constexpr int calloutSize = 12;
inline constexpr int captionSize = 10;
inline constexpr int headlineSize = 13;
// The desktop's regular control heights: with the toolkit's taller defaults the fixed-size column would
// overflow its bottom edge.
inline constexpr int buttonHeight = 19;
inline constexpr int toggleHeight = 17;

// The system's fixed-pitch family at this pixel size.
[[nodiscard]] QFont monospace(int pixelSize);
// The application font at this pixel size.
[[nodiscard]] QFont proportional(int pixelSize);
// The colour a widget's text is drawn in (its foreground role).
void setTextColour(QWidget& widget, const QColor& colour);
// The secondary (dimmed) foreground style.
void setSecondary(QWidget& widget);
[[nodiscard]] QColor secondary(const QWidget& widget);

}  // namespace quillmote::roles
