// A heading inside a screen: one line, bold, small-title size.
//
//   SectionHeader { text: "Appearance" }
//
// text, color (onSurface)
import QtQuick
import Corvane

AppText {
    font.family: "Roboto"
    font.pixelSize: 14
    font.weight: Font.Bold
    font.letterSpacing: 0.1
    color: CorvaneApp.theme.colors.onSurface
    elide: Text.ElideRight
    maximumLineCount: 1
    topPadding: 8
    bottomPadding: 4
    Accessible.role: Accessible.Heading
}
