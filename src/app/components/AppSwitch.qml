// A Material 3 switch; with `text` it is a full-width row: label at the left,
// switch at the right.
//
//   AppSwitch { text: "Prayer"; checked: card.shown; onToggled: appState.setCardVisible("Prayer", checked) }
//
// text      the row's label ("" for the bare switch)
// checked   on/off; toggled() fires on a person's change only
// enabled
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Switch {
    id: control

    readonly property var scheme: CorvaneApp.theme.colors
    readonly property color onSurface: scheme.onSurface

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 0
    spacing: 16
    hoverEnabled: true
    rightPadding: indicator.width + (text !== "" ? spacing : 0)

    font: CorvaneApp.theme.fonts.bodyLarge

    indicator: Rectangle {
        id: track
        x: control.width - width
        y: (control.height - height) / 2
        implicitWidth: 52
        implicitHeight: 32
        radius: 16
        color: !control.enabled ? (control.checked ? Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.12)
                                                   : Qt.rgba(control.scheme.surfaceContainerHighest.r, control.scheme.surfaceContainerHighest.g,
                                                             control.scheme.surfaceContainerHighest.b, 0.12))
                                  : control.checked ? control.scheme.primary : control.scheme.surfaceContainerHighest
        border.width: control.checked ? 0 : 2
        border.color: control.enabled ? control.scheme.outline
                                      : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.12)
        Behavior on color { ColorAnimation { duration: 120 } }

        FocusRing { owner: control; radius: 19 }

        // State layer around the handle.
        Rectangle {
            width: 40; height: 40; radius: 20
            anchors.centerIn: handle
            color: control.checked ? control.scheme.primary : control.onSurface
            opacity: !control.enabled ? 0 : control.pressed ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }

        Rectangle {
            id: handle
            readonly property real edge: control.pressed ? 28 : control.checked ? 24 : 16
            width: edge
            height: edge
            radius: edge / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - 4 - edge : (control.pressed ? 2 : 8)
            color: !control.enabled ? (control.checked ? control.scheme.surface
                                                       : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.38))
                                    : control.checked ? control.scheme.onPrimary : control.scheme.outline
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
            Behavior on width { NumberAnimation { duration: 120 } }
            Behavior on height { NumberAnimation { duration: 120 } }

            Icon {
                anchors.centerIn: parent
                visible: control.checked
                name: "check"
                size: 16
                color: control.enabled ? control.scheme.onPrimaryContainer
                                       : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.38)
            }
        }
    }

    contentItem: AppText {
        text: control.text
        font: control.font
        color: control.enabled ? control.scheme.onSurface
                               : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.38)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        visible: control.text !== ""
    }
}
