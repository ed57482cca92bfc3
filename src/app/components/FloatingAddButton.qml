// The floating add button (+) at the lower right of a list screen: a Material 3
// FAB on the primary container, with a shadow.
//
//   FloatingAddButton { anchors.right: parent.right; anchors.bottom: parent.bottom
//                       anchors.margins: 16; onClicked: state.openAdd() }
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Button {
    id: control
    implicitWidth: 56
    implicitHeight: 56
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: "Add"

    readonly property var colors: CorvaneApp.theme.colors

    background: Item {
        Rectangle {
            // The shadow: a soft darker patch just below.
            anchors.fill: parent
            anchors.topMargin: 3
            radius: 16
            color: Qt.rgba(control.colors.shadow.r, control.colors.shadow.g, control.colors.shadow.b, 0.25)
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: control.colors.primaryContainer
            Rectangle {
                anchors.fill: parent
                radius: 16
                readonly property color tint: control.colors.onPrimaryContainer
                color: Qt.rgba(tint.r, tint.g, tint.b, control.pressed ? 0.12 : control.hovered ? 0.08 : 0)
            }
        }
    }
    contentItem: Icon {
        name: "add"
        size: 24
        color: control.colors.onPrimaryContainer
    }

    FocusRing { radius: 19 }
}
