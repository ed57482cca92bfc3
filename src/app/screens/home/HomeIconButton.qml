// A round icon button of an app bar, with a tooltip.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

ToolButton {
    id: button
    property string glyph
    property string tip

    implicitWidth: 48
    implicitHeight: 48
    text: glyph
    font.family: "Material Icons"
    font.pixelSize: 24
    font.capitalization: Font.MixedCase
    Material.foreground: CorvaneApp.theme.colors.onSurfaceVariant
    ToolTip.text: tip
    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: 600
}
