// A push button at the desktop's regular control height: with the taller default the fixed-size window's
// column would overflow its bottom edge.
import QtQuick
import QtQuick.Controls

Button {
    implicitHeight: 19
    topPadding: 1
    bottomPadding: 1
}
