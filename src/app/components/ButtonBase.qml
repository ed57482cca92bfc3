// The shared body of FilledButton, TonalButton, OutlinedButton and TextButton
// (use those; this one holds their common behaviour).
//
// text         the label, shown as written (never capitalised)
// iconName     optional leading Material icon ligature
// busy         shows a small progress ring in place of the label and disables
//              the button while true; its width does not change
// Styling hooks the four variants set: containerColor, contentColor,
// borderColor, sidePadding.
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Button {
    id: control

    property string iconName
    property bool busy: false

    property color containerColor: "transparent"
    property color contentColor: CorvaneApp.theme.colors.primary
    property color borderColor: "transparent"
    property real sidePadding: 24

    // Disabled while busy; the caller's own `enabled` comes back afterwards.
    Binding {
        target: control
        property: "enabled"
        value: false
        when: control.busy
        restoreMode: Binding.RestoreBindingOrValue
    }

    readonly property color onSurface: CorvaneApp.theme.colors.onSurface
    readonly property color shownContent: enabled ? contentColor : Qt.rgba(onSurface.r, onSurface.g, onSurface.b, 0.38)

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 40
    leftPadding: iconName !== "" ? sidePadding - 8 : sidePadding
    rightPadding: sidePadding
    topPadding: 0
    bottomPadding: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    font: CorvaneApp.theme.fonts.labelLarge

    // Room the leading icon takes (icon and gap).
    readonly property real iconWidth: iconName !== "" ? 18 + 8 : 0

    contentItem: Item {
        // Natural width: icon, gap and the whole label. When the button is
        // narrower than that, the label is cut with an ellipsis.
        implicitWidth: control.iconWidth + label.implicitWidth
        implicitHeight: Math.max(18, label.implicitHeight)

        Item {
            id: face
            anchors.centerIn: parent
            width: Math.min(parent.implicitWidth, parent.width)
            height: parent.height
            opacity: control.busy ? 0 : 1
            Icon {
                id: leading
                visible: control.iconName !== ""
                name: control.iconName
                size: 18
                color: control.shownContent
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                id: label
                x: control.iconWidth
                width: face.width - x
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.shownContent
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
        ProgressRing {
            objectName: "buttonProgress"
            anchors.centerIn: parent
            size: 18
            lineWidth: 2.5
            // The button is disabled while busy: the ring keeps the accent.
            color: CorvaneApp.theme.colors.primary
            visible: control.busy
            running: control.busy
        }
    }

    background: Rectangle {
        implicitHeight: 40
        radius: height / 2
        color: control.enabled ? control.containerColor
                               : (control.containerColor.a > 0 ? Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.12)
                                                               : "transparent")
        border.width: control.borderColor.a > 0 ? 1 : 0
        border.color: control.enabled ? control.borderColor
                                      : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.12)
        // State layer: hover 8 %, press 12 %, in the content colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
        // Keyboard focus ring.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: CorvaneApp.theme.colors.secondary
            visible: control.visualFocus
        }
    }
}
