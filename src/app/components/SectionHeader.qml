// A heading inside a screen: one line, bold, small-title size.
//
//   SectionHeader { text: "Appearance" }
//
// text, color (onSurface)
import QtQuick
import Corvane

AppText {
    font.family: CorvaneApp.theme.fonts.titleSmall.family
    font.pixelSize: CorvaneApp.theme.fonts.titleSmall.pixelSize
    font.weight: Font.Bold
    font.letterSpacing: CorvaneApp.theme.fonts.titleSmall.letterSpacing
    color: CorvaneApp.theme.colors.onSurface
    elide: Text.ElideRight
    maximumLineCount: 1
    topPadding: 8
    bottomPadding: 4
    Accessible.role: Accessible.Heading
}
