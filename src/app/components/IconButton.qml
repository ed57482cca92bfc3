// A round 40 px button showing one Material icon, with an optional tooltip.
//
//   IconButton { iconName: "settings"; toolTip: "Settings"; onClicked: ... }
//
// iconName   ligature of the icon
// toolTip    text shown on hover ("" for none)
// iconColor  glyph colour (onSurfaceVariant)
// iconSize   glyph size (24)
// enabled, clicked()
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvane

T.Button {
    id: control
    property string iconName
    property string toolTip
    property color iconColor: CorvaneApp.theme.colors.onSurfaceVariant
    property real iconSize: 24

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: toolTip !== "" ? toolTip : iconName

    // The text goes in before the tooltip may show.
    ToolTip.text: toolTip
    ToolTip.delay: 500
    ToolTip.visible: toolTip !== "" && hovered

    readonly property color onSurface: CorvaneApp.theme.colors.onSurface

    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.enabled ? control.iconColor
                               : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.38)
    }

    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 40
        radius: width / 2
        color: control.iconColor
        opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        Behavior on opacity { NumberAnimation { duration: 100 } }
    }

    FocusRing { radius: width / 2 }
}
