// One button of the Prayer screen's dock: an icon over a label; the main one
// in the accent colour with a bolder label, the others muted. An optional
// badge (a count) sits at the icon's upper right.
import QtQuick
import QtQuick.Controls
import Corvane

AbstractButton {
    id: button

    property string iconName
    property string label
    property bool main: false
    property string badge
    readonly property var colors: CorvaneApp.theme.colors
    readonly property color tint: main ? colors.primary : colors.onSurfaceVariant

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: enabled ? 1 : 0.38
    Accessible.name: label

    background: Rectangle {
        radius: 16
        color: Qt.rgba(button.colors.onSurface.r, button.colors.onSurface.g, button.colors.onSurface.b,
                       button.pressed ? 0.10 : button.hovered ? 0.05 : 0)
    }

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 4
            Item {
                width: 28
                height: 28
                anchors.horizontalCenter: parent.horizontalCenter
                Icon {
                    anchors.centerIn: parent
                    name: button.iconName
                    size: button.main ? 28 : 24
                    color: button.tint
                }
                Rectangle {
                    objectName: "badge"
                    visible: button.badge !== ""
                    x: parent.width - width / 2 - 2
                    y: -4
                    width: Math.max(18, badgeText.implicitWidth + 8)
                    height: 18
                    radius: 9
                    color: button.colors.primary
                    AppLabel {
                        id: badgeText
                        objectName: "badgeText"
                        anchors.centerIn: parent
                        text: button.badge
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        color: button.colors.onPrimary
                    }
                }
            }
            AppLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.label
                font.pixelSize: 12
                font.weight: button.main ? Font.Bold : Font.Medium
                color: button.tint
            }
        }
    }

    FocusRing { radius: 19 }
}
