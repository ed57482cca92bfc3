// A Material icon drawn from the "Material Icons" font by its ligature name.
//
//   Icon { name: "visibility_off"; size: 24; color: CorvaneApp.theme.colors.onSurfaceVariant }
//
// name   ligature of the icon ("check", "calendar_month", "people", ...)
// size   edge of the square in pixels (24)
// color  glyph colour (onSurfaceVariant)
import QtQuick
import Corvane

Text {
    id: icon
    property string name
    property real size: 24

    text: name
    width: size
    height: size
    font.family: CorvaneApp.theme.fonts.icons.family
    font.pixelSize: size
    font.letterSpacing: 0
    color: CorvaneApp.theme.colors.onSurfaceVariant
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    renderType: Text.QtRendering
    // Accessible name: the ligature says what the glyph shows.
    Accessible.name: name
}
