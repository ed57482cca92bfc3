// A Material 3 card: a tonal surface with 12 px corners holding any content.
//
//   AppCard {
//       width: parent.width
//       clickable: true
//       onClicked: CorvaneApp.push("screens/people/PeopleScreen.qml")
//       RowLayout { width: parent.width; ... }   // the card's size follows its first child
//   }
//
// color      surface colour (surfaceContainerLow); e.g. primaryContainer to stand out
// radius     corner radius (12)
// outlined   an outlineVariant border (false)
// clickable  hover/press feedback, keyboard focus (Space/Enter) and clicked() (false)
// padding    inner margin on every side (16); leftPadding … bottomPadding override it
// hovered, pressed (read only)
// Its first child sets the card's implicit size (plus padding); size it to the
// card with `width: parent.width` or `anchors.fill: parent`. Controls inside
// the card keep their own clicks.
import QtQuick
import Corvane

Item {
    id: card
    default property alias content: body.data
    property color color: CorvaneApp.theme.colors.surfaceContainerLow
    property real radius: 12
    property bool outlined: false
    property bool clickable: false
    property real padding: 16
    property real leftPadding: padding
    property real rightPadding: padding
    property real topPadding: padding
    property real bottomPadding: padding
    readonly property bool hovered: area.containsMouse
    readonly property bool pressed: area.pressed
    signal clicked()

    readonly property Item firstChild: body.children.length > 0 ? body.children[0] : null
    implicitWidth: (firstChild ? firstChild.implicitWidth : 0) + leftPadding + rightPadding
    implicitHeight: (firstChild ? firstChild.implicitHeight : 0) + topPadding + bottomPadding

    activeFocusOnTab: clickable
    Accessible.role: clickable ? Accessible.Button : Accessible.Pane
    Accessible.onPressAction: if (clickable) card.clicked()
    Keys.onSpacePressed: if (clickable) card.clicked()
    Keys.onReturnPressed: if (clickable) card.clicked()
    Keys.onEnterPressed: if (clickable) card.clicked()

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: card.radius
        color: card.color
        border.width: card.outlined ? 1 : 0
        border.color: CorvaneApp.theme.colors.outlineVariant
        // State layer: hover and press.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: CorvaneApp.theme.colors.onSurface
            opacity: !card.clickable || !card.enabled ? 0 : area.pressed ? 0.10 : area.containsMouse ? 0.06 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
    }

    Rectangle {
        // Keyboard focus ring.
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: card.radius + 3
        color: "transparent"
        border.width: 2
        border.color: CorvaneApp.theme.colors.secondary
        visible: card.clickable && card.activeFocus
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: card.clickable && card.enabled
        hoverEnabled: enabled
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.clicked()
    }

    Item {
        id: body
        anchors.fill: parent
        anchors.leftMargin: card.leftPadding
        anchors.rightMargin: card.rightPadding
        anchors.topMargin: card.topPadding
        anchors.bottomMargin: card.bottomPadding
    }
}
