// A Material 3 card: a tonal surface with 12 px corners holding any content.
//
//   AppCard {
//       clickable: true
//       onClicked: CorvaneApp.push("screens/people/PeopleScreen.qml")
//       RowLayout { ... }          // one child: it sets the card's size
//   }
//
// color      surface colour (surfaceContainerLow); e.g. primaryContainer to stand out
// radius     corner radius (12)
// outlined   draws an outlineVariant border instead of relying on tone (false)
// clickable  hover/press feedback and clicked() on a tap (false)
// padding    inner margin (16)
// Controls inside the card keep their own clicks.
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Pane {
    id: card
    property color color: CorvaneApp.theme.colors.surfaceContainerLow
    property real radius: 12
    property bool outlined: false
    property bool clickable: false
    readonly property bool pressed: tap.pressed
    signal clicked()

    padding: 16
    hoverEnabled: clickable
    focusPolicy: clickable ? Qt.TabFocus : Qt.NoFocus
    Accessible.role: clickable ? Accessible.Button : Accessible.Pane

    Keys.onSpacePressed: if (clickable) card.clicked()
    Keys.onReturnPressed: if (clickable) card.clicked()

    background: Rectangle {
        radius: card.radius
        color: card.color
        border.width: card.outlined ? 1 : 0
        border.color: CorvaneApp.theme.colors.outlineVariant
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: CorvaneApp.theme.colors.onSurface
            opacity: !card.clickable ? 0 : tap.pressed ? 0.10 : card.hovered ? 0.06 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: CorvaneApp.theme.colors.secondary
            visible: card.clickable && card.visualFocus
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            enabled: card.clickable && card.enabled
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: card.clicked()
        }
    }
}
